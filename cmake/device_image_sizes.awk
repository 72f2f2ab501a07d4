# Per library, the code and data the linker kept in the image, from its map file (awk -f, any awk).
# Text counts the vector table, code, read-only data and unwind tables; data and bss the static
# data. The heap and main-stack regions are the linker script's, not a library's.
function hex(s,    n, i, c) {
    n = 0
    s = tolower(substr(s, 3))
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1)) - 1
        n = n * 16 + c
    }
    return n
}
function library(file,    name) {
    name = file
    sub(/\(.*$/, "", name)
    if (name ~ /CMakeFiles\/[^\/]*\.dir\//) {
        sub(/^.*CMakeFiles\//, "", name)
        sub(/\.dir\/.*$/, "", name)
        return name
    }
    sub(/^.*\//, "", name)
    return name
}
function add(size, file,    lib) {
    if (kind == "" || size == 0 || file == "") return
    lib = library(file)
    if (!(lib in seen)) { seen[lib] = 1; order[++count] = lib }
    total[lib, kind] += size
    sum[kind] += size
}
/^Linker script and memory map/ { mapped = 1; next }
!mapped { next }
/^[.A-Za-z_]/ {
    out = $1
    kind = ""
    if (out ~ /^\.(isr_vector|text|ARM\.exidx|ARM\.extab)/) kind = "text"
    else if (out == ".data") kind = "data"
    else if (out == ".bss") kind = "bss"
    pending = 0
    next
}
/^ [.*A-Za-z_]/ {
    if ($1 == "*fill*") { pending = 0; next }
    if (NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/) { add(hex($3), $4); pending = 0; next }
    pending = (NF == 1)
    next
}
pending && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/ && NF == 3 { add(hex($2), $3); pending = 0; next }
{ pending = 0 }
END {
    printf "linked image (bytes)      text      data       bss\n"
    for (i = 1; i <= count; i++) {
        lib = order[i]
        printf "  %-20s%10d%10d%10d\n", lib, total[lib, "text"], total[lib, "data"], total[lib, "bss"]
    }
    printf "  %-20s%10d%10d%10d\n", "image", sum["text"], sum["data"], sum["bss"]
}
