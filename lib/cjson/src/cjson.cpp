// JSON parser and printer with the cJSON interface.
#include "cjson/cJSON.h"

#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Items ------------------------------------------------------------------------------------

cJSON* new_item() {
    // Zeroed memory gives type cJSON_Invalid and null links, key and text, so cJSON_Delete can
    // release an item at whatever stage its filling stopped.
    return static_cast<cJSON*>(calloc(1, sizeof(cJSON)));
}

char* duplicate(const char* text) {
    if (!text) return nullptr;
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy) memcpy(copy, text, size);
    return copy;
}

// Sets both views of the number but leaves the type to the caller. 1.5e3 gives valueint 1500,
// while 2147483648 gives INT_MAX and -1e400, read as minus infinity, gives INT_MIN.
void set_number(cJSON* item, double number) {
    item->valuedouble = number;
    // The integer view saturates.
    if (number >= INT_MAX) {
        item->valueint = INT_MAX;
    } else if (number <= static_cast<double>(INT_MIN)) {
        // NaN fails both range comparisons and so reaches its own branch; converting it, or an
        // out-of-range value, to int would be undefined.
        item->valueint = INT_MIN;
    } else if (std::isnan(number)) {
        item->valueint = 0;
    } else {
        item->valueint = static_cast<int>(number);
    }
}

// Appends without walking the list, because the first child's prev points at the last. After A and
// B, A.prev is B and B.next is null; readers going forward stop at that null.
void append_child(cJSON* parent, cJSON* item) {
    cJSON* first = parent->child;
    if (!first) {
        parent->child = item;
        item->prev = item;
        item->next = nullptr;
        return;
    }
    cJSON* last = first->prev ? first->prev : first;
    last->next = item;
    item->prev = last;
    item->next = nullptr;
    first->prev = item;
}

// Unlinks an item that must be a child of this parent, keeping the first child's prev on the last
// one. From A, B, C, removing A hands its prev (C) to B, and removing C sets A.prev to B. The item
// itself is not freed.
void detach(cJSON* parent, cJSON* item) {
    if (item != parent->child) item->prev->next = item->next;
    if (item->next) item->next->prev = item->prev;
    if (item == parent->child) {
        parent->child = item->next;
    } else if (!item->next) {
        parent->child->prev = item->prev;
    }
    // cJSON_Delete follows next, so a link left here would make it free the remaining siblings as
    // well.
    item->prev = nullptr;
    item->next = nullptr;
}

// Takes ownership of the item: it ends up in the object or is deleted, so callers have nothing to
// clean up. A null item, from a failed allocation, is passed on as null. Existing names are not
// looked for, so adding a name twice leaves two members.
cJSON* add_to_object(cJSON* object, const char* name, cJSON* item) {
    if (!item) return nullptr;
    if (!object || !name || object == item) {
        cJSON_Delete(item);
        return nullptr;
    }
    char* key = duplicate(name);
    if (!key) {
        cJSON_Delete(item);
        return nullptr;
    }
    item->string = key;
    // The key is a heap copy, and cJSON_Delete frees it only while this flag is clear.
    item->type &= ~cJSON_StringIsConst;
    append_child(object, item);
    return item;
}

// ---- Parsing ----------------------------------------------------------------------------------

struct Input {
    // The text is borrowed and need not end in a NUL; length is the only bound. One Input is
    // passed by reference through the whole recursive descent, so offset and depth are shared by
    // all levels.
    const unsigned char* text;
    size_t length;
    size_t offset;
    size_t depth;

    bool has(size_t index) const { return offset + index < length; }
    // Does no bounds check; has() with the same index must have succeeded first.
    unsigned char at(size_t index) const { return text[offset + index]; }
    bool starts_with(const char* word) const {
        const size_t n = strlen(word);
        return offset + n <= length && memcmp(text + offset, word, n) == 0;
    }
    // Everything up to and including the space character counts as white space.
    void skip_space() {
        while (has(0) && at(0) <= 32) offset++;
        if (offset == length) offset--;  // stays on the last character
    }
};

// Declared ahead because arrays and objects call it for their contents, and it calls them for
// nested containers.
bool parse_value(cJSON* item, Input& in);

// Limits what strtod gets to see, since strtod itself also knows hexadecimal and infinity. Of 0x10
// only the 0 is passed on, and of -inf only the minus sign, which is no number.
bool number_char(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.';
}

// Consumes only what strtod accepted. For 1.2.3 the whole run is copied but 1.2 is used, leaving
// .3 in the input, where an enclosing array or object finds neither a separator nor its closing
// bracket and fails.
bool parse_number(cJSON* item, Input& in) {
    // The run of number characters goes through strtod, which takes what it can of it.
    size_t count = 0;
    while (in.has(count) && number_char(in.at(count))) count++;
    char* digits = static_cast<char*>(malloc(count + 1));
    if (!digits) return false;
    // strtod needs a terminated string, which a counted input does not promise, hence the copy.
    memcpy(digits, in.text + in.offset, count);
    digits[count] = '\0';
    char* end = nullptr;
    const double number = strtod(digits, &end);
    // Worked out before the free, as end points into the copy.
    const size_t used = static_cast<size_t>(end - digits);
    free(digits);
    if (used == 0) return false;
    set_number(item, number);
    item->type = cJSON_Number;
    in.offset += used;
    return true;
}

// Reads four digits, most significant first: 20ac becomes 0x20AC. The caller must have made sure
// that four bytes are there.
unsigned hex4(const unsigned char* p) {
    unsigned value = 0;
    for (int i = 0; i < 4; i++) {
        const unsigned char c = p[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;  // a bad digit reads as code point 0
        }
        value = (value << 4) | digit;
    }
    return value;
}

// A \uXXXX escape (two for a surrogate pair) at `p` to UTF-8 at `out`; returns the escape's
// length, 0 when it is invalid.
size_t utf16_escape(const unsigned char* p, const unsigned char* end, unsigned char*& out) {
    if (end - p < 6) return 0;
    const unsigned first = hex4(p + 2);
    // A low surrogate has no meaning without a high one before it.
    if (first >= 0xDC00 && first <= 0xDFFF) return 0;
    unsigned long code = first;
    size_t length = 6;
    if (first >= 0xD800 && first <= 0xDBFF) {
        const unsigned char* second = p + 6;
        if (end - second < 6 || second[0] != '\\' || second[1] != 'u') return 0;
        const unsigned low = hex4(second + 2);
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        code = 0x10000 + (((first & 0x3FFu) << 10) | (low & 0x3FFu));
        length = 12;
    }
    // The code point's size picks one to four UTF-8 bytes, and out moves past them. 0xE9 becomes
    // C3 A9, 0x20AC becomes E2 82 AC and 0x1F600 becomes F0 9F 98 80.
    if (code < 0x80) {
        *out++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (code >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | (code >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | (code >> 18));
        *out++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
    return length;
}

// A string at the input into a new buffer; nullptr when it does not parse or memory runs out.
char* parse_string_text(Input& in) {
    if (!in.has(0) || in.at(0) != '"') return nullptr;
    const unsigned char* begin = in.text + in.offset + 1;
    const unsigned char* limit = in.text + in.length;
    const unsigned char* end = begin;
    while (end < limit && *end != '"') {
        // The byte after a backslash is stepped over unseen, so an escaped quote does not end the
        // string.
        if (*end == '\\') {
            if (end + 1 >= limit) return nullptr;
            end++;
        }
        end++;
    }
    if (end >= limit) return nullptr;

    // Escapes never grow the text.
    char* out = static_cast<char*>(malloc(static_cast<size_t>(end - begin) + 1));
    if (!out) return nullptr;
    unsigned char* w = reinterpret_cast<unsigned char*>(out);
    for (const unsigned char* r = begin; r < end;) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        size_t step = 2;
        switch (r[1]) {
            case 'b':
                *w++ = '\b';
                break;
            case 'f':
                *w++ = '\f';
                break;
            case 'n':
                *w++ = '\n';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 't':
                *w++ = '\t';
                break;
            case '"':
            case '\\':
            case '/':
                *w++ = r[1];
                break;
            case 'u':
                // Six input bytes yield at most three output bytes, and a pair's twelve yield
                // four, so the buffer sized from the raw text suffices.
                step = utf16_escape(r, end, w);
                if (step == 0) {
                    free(out);
                    return nullptr;
                }
                break;
            default:
                free(out);
                return nullptr;
        }
        r += step;
    }
    *w = '\0';
    // Continues just behind the closing quote.
    in.offset = static_cast<size_t>(end - in.text) + 1;
    return out;
}

bool parse_string(cJSON* item, Input& in) {
    char* text = parse_string_text(in);
    if (!text) return false;
    item->valuestring = text;
    item->type = cJSON_String;
    return true;
}

bool parse_array(cJSON* item, Input& in) {
    // Bounds the recursion and so the stack use. The outermost container sees depth 0, so 1000
    // nested arrays pass and the 1001st fails. Failure paths leave depth raised, which does no
    // harm because the whole parse is then abandoned.
    if (in.depth >= CJSON_NESTING_LIMIT) return false;
    in.depth++;
    in.offset++;  // '['
    in.skip_space();
    if (in.has(0) && in.at(0) == ']') {
        in.depth--;
        item->type = cJSON_Array;
        in.offset++;
        return true;
    }
    if (!in.has(0)) return false;
    item->type = cJSON_Array;
    // Steps back one so that the increment in the loop serves the first element as well as those
    // after a comma.
    in.offset--;
    do {
        cJSON* element = new_item();
        if (!element) return false;
        // Attached before it is parsed, so that after a failure deleting the root also frees this
        // element and what it already holds.
        append_child(item, element);
        in.offset++;  // '[' or ','
        in.skip_space();
        // After a comma a value must follow: [1,] fails here because ] starts none.
        if (!parse_value(element, in)) return false;
        in.skip_space();
    } while (in.has(0) && in.at(0) == ',');
    // The loop also ends on a missing comma; in [1 2] it stops at the 2 and is refused here.
    if (!in.has(0) || in.at(0) != ']') return false;
    in.depth--;
    in.offset++;
    return true;
}

// Follows the same scheme as parse_array, with a quoted key and a colon before each value.
// Duplicate keys are all kept, in the order of the text.
bool parse_object(cJSON* item, Input& in) {
    if (in.depth >= CJSON_NESTING_LIMIT) return false;
    in.depth++;
    in.offset++;  // '{'
    in.skip_space();
    if (in.has(0) && in.at(0) == '}') {
        in.depth--;
        item->type = cJSON_Object;
        in.offset++;
        return true;
    }
    if (!in.has(0)) return false;
    item->type = cJSON_Object;
    in.offset--;
    do {
        cJSON* member = new_item();
        if (!member) return false;
        append_child(item, member);
        in.offset++;  // '{' or ','
        in.skip_space();
        // The key goes into string, leaving valuestring free for the member's own value.
        member->string = parse_string_text(in);
        if (!member->string) return false;
        in.skip_space();
        if (!in.has(0) || in.at(0) != ':') return false;
        in.offset++;
        in.skip_space();
        if (!parse_value(member, in)) return false;
        in.skip_space();
    } while (in.has(0) && in.at(0) == ',');
    if (!in.has(0) || in.at(0) != '}') return false;
    in.depth--;
    in.offset++;
    return true;
}

// Dispatches on the first characters and leaves the offset behind the value. Literals match as
// prefixes: truex reads as true with the x left over, which is ignored at top level but fails
// inside an array or object.
bool parse_value(cJSON* item, Input& in) {
    if (in.starts_with("null")) {
        item->type = cJSON_NULL;
        in.offset += 4;
        return true;
    }
    if (in.starts_with("false")) {
        item->type = cJSON_False;
        in.offset += 5;
        return true;
    }
    if (in.starts_with("true")) {
        item->type = cJSON_True;
        item->valueint = 1;
        in.offset += 4;
        return true;
    }
    if (!in.has(0)) return false;
    const unsigned char c = in.at(0);
    if (c == '"') return parse_string(item, in);
    // A leading plus or point is refused here, although number_char lets both through later in a
    // number.
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(item, in);
    if (c == '[') return parse_array(item, in);
    if (c == '{') return parse_object(item, in);
    return false;
}

// Returns a tree the caller must release with cJSON_Delete. The final offset is not examined,
// which is why trailing text is accepted.
cJSON* parse(const char* value, size_t length) {
    if (!value || length == 0) return nullptr;
    Input in{reinterpret_cast<const unsigned char*>(value), length, 0, 0};
    // A UTF-8 byte-order mark is skipped.
    if (length > 4 && memcmp(value, "\xEF\xBB\xBF", 3) == 0) in.offset = 3;
    cJSON* item = new_item();
    if (!item) return nullptr;
    in.skip_space();
    if (!parse_value(item, in)) {
        // Frees the partial tree too, since children are linked in before they are filled.
        cJSON_Delete(item);
        return nullptr;
    }
    return item;
}

// ---- Printing ---------------------------------------------------------------------------------

class Output {
  public:
    // Frees whatever was not handed over, so a print that fails midway needs no clean-up of its
    // own.
    ~Output() { free(data_); }
    bool ok() const { return ok_; }
    // Terminates the text, trims the buffer to its size and passes ownership to the caller. It
    // must be the last call on the object. If the trim fails, data_ is still set and the
    // destructor frees it.
    char* release() {
        if (!ok_ || !put('\0')) return nullptr;
        char* text = static_cast<char*>(realloc(data_, size_));
        if (!text) return nullptr;
        data_ = nullptr;
        return text;
    }
    bool put(char c) { return append(&c, 1); }
    bool put(const char* text) { return append(text, strlen(text)); }
    bool tabs(size_t count) {
        for (size_t i = 0; i < count; i++)
            if (!put('\t')) return false;
        return true;
    }
    bool append(const char* text, size_t length) {
        // A failed allocation is remembered, so later writes fail too and text with a gap never
        // gets out.
        if (!ok_) return false;
        if (size_ + length > capacity_) {
            // Doubling from 256 keeps reallocations few: at 250 bytes used, adding 20 grows the
            // buffer to 512.
            size_t capacity = capacity_ ? capacity_ : 256;
            while (capacity < size_ + length) capacity *= 2;
            char* grown = static_cast<char*>(realloc(data_, capacity));
            if (!grown) {
                ok_ = false;
                return false;
            }
            data_ = grown;
            capacity_ = capacity;
        }
        memcpy(data_ + size_, text, length);
        size_ += length;
        return true;
    }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool ok_ = true;
};

bool print_number(const cJSON* item, Output& out) {
    const double d = item->valuedouble;
    // Room enough: 17 digits with sign, point and a three-digit exponent take 24 characters plus
    // the NUL.
    char text[32];
    // JSON has no spelling for these. A number such as 1e400, parsed as infinity, is therefore
    // printed as null and reads back as a null item.
    if (std::isnan(d) || std::isinf(d)) {
        snprintf(text, sizeof(text), "null");
    } else {
        // The shortest of 15 or 17 significant digits that reads back as the same number.
        snprintf(text, sizeof(text), "%1.15g", d);
        const double back = strtod(text, nullptr);
        // Equality is judged to within a relative DBL_EPSILON, not bit by bit. One third misses by
        // about 3.3e-16 at 15 digits and gets 17, while 0.30000000000000004 is within the margin
        // of 0.3 and prints as 0.3.
        if (!(std::fabs(back - d) <= std::fmax(std::fabs(back), std::fabs(d)) * DBL_EPSILON))
            snprintf(text, sizeof(text), "%1.17g", d);
    }
    return out.put(text);
}

bool print_string(const char* text, Output& out) {
    if (!text) return out.put("\"\"");
    if (!out.put('"')) return false;
    // Read as unsigned so that bytes above 127 are not taken for control characters; they are
    // copied unchanged, leaving UTF-8 intact.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        const unsigned char c = *p;
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                break;
        }
        if (escape) {
            if (!out.put(escape)) return false;
        } else if (c < 32) {
            char code[8];
            snprintf(code, sizeof(code), "\\u%04x", c);
            if (!out.put(code)) return false;
        } else if (!out.put(static_cast<char>(c))) {
            return false;
        }
    }
    return out.put('"');
}

bool print_value(const cJSON* item, size_t depth, Output& out);

// Elements stay on one line; depth is passed down only for the indentation of objects inside.
bool print_array(const cJSON* item, size_t depth, Output& out) {
    if (!out.put('[')) return false;
    for (const cJSON* element = item->child; element; element = element->next) {
        if (!print_value(element, depth + 1, out)) return false;
        if (element->next && !out.put(", ")) return false;
    }
    return out.put(']');
}

// Puts each member on its own line, one tab deeper than the braces: a single member a with value 1
// gives an open brace, then tab, "a":, tab, 1, then the closing brace. An empty object still takes
// two lines.
bool print_object(const cJSON* item, size_t depth, Output& out) {
    if (!out.put("{\n")) return false;
    for (const cJSON* member = item->child; member; member = member->next) {
        if (!out.tabs(depth + 1) || !print_string(member->string, out) || !out.put(":\t")) return false;
        if (!print_value(member, depth + 1, out)) return false;
        if (member->next && !out.put(',')) return false;
        if (!out.put('\n')) return false;
    }
    return out.tabs(depth) && out.put('}');
}

bool print_value(const cJSON* item, size_t depth, Output& out) {
    // The low byte alone holds the type; the reference and constant-key flags above it must not
    // affect the choice.
    switch (item->type & 0xFF) {
        case cJSON_NULL:
            return out.put("null");
        case cJSON_False:
            return out.put("false");
        case cJSON_True:
            return out.put("true");
        case cJSON_Number:
            return print_number(item, out);
        case cJSON_Raw:
            return item->valuestring && out.put(item->valuestring);
        case cJSON_String:
            return print_string(item->valuestring, out);
        case cJSON_Array:
            return print_array(item, depth, out);
        case cJSON_Object:
            return print_object(item, depth, out);
        default:
            // An item without a valid type fails the whole print, so cJSON_Print returns null and
            // not partial text.
            return false;
    }
}

}  // namespace

extern "C" {

// The NUL counts as white space, so at the end of the text skip_space runs over it and steps back
// onto it, where no value or separator matches.
cJSON* cJSON_Parse(const char* value) {
    // The terminator belongs to the text: a value may run up to it.
    return value ? parse(value, strlen(value) + 1) : nullptr;
}

// Reads exactly the given bytes, so the buffer needs no terminator, and a NUL inside the length
// does not end the input.
cJSON* cJSON_ParseWithLength(const char* value, size_t buffer_length) {
    return parse(value, buffer_length);
}

char* cJSON_Print(const cJSON* item) {
    if (!item) return nullptr;
    Output out;
    if (!print_value(item, 0, out)) return nullptr;
    return out.release();
}

// Recurses into children but loops over siblings, so stack use grows with nesting and not with
// list length. It also frees the siblings after the item, so a member must be detached before it
// is deleted alone.
void cJSON_Delete(cJSON* item) {
    while (item) {
        cJSON* next = item->next;
        // A reference item's child and text belong to another item and are left to that owner.
        if (!(item->type & cJSON_IsReference)) {
            cJSON_Delete(item->child);
            free(item->valuestring);
        }
        if (!(item->type & cJSON_StringIsConst)) free(item->string);
        free(item);
        item = next;
    }
}

void cJSON_free(void* object) {
    free(object);
}

cJSON* cJSON_CreateObject(void) {
    cJSON* item = new_item();
    if (item) item->type = cJSON_Object;
    return item;
}

// Searches in order and returns the first match, so of two members named a the earlier one wins.
// An item without a key, such as an array element, ends the search with null. The result stays
// owned by the tree.
cJSON* cJSON_GetObjectItemCaseSensitive(const cJSON* object, const char* string) {
    if (!object || !string) return nullptr;
    cJSON* item = object->child;
    while (item && item->string && strcmp(string, item->string) != 0) item = item->next;
    return item && item->string ? item : nullptr;
}

// Removes only the first match; a later duplicate then becomes the one that lookups find. A
// missing name changes nothing.
void cJSON_DeleteItemFromObjectCaseSensitive(cJSON* object, const char* string) {
    cJSON* item = cJSON_GetObjectItemCaseSensitive(object, string);
    if (!item) return;
    detach(object, item);
    cJSON_Delete(item);
}

cJSON* cJSON_AddNumberToObject(cJSON* object, const char* name, double number) {
    cJSON* item = new_item();
    if (item) {
        item->type = cJSON_Number;
        set_number(item, number);
    }
    return add_to_object(object, name, item);
}

cJSON* cJSON_AddBoolToObject(cJSON* object, const char* name, cJSON_bool boolean) {
    cJSON* item = new_item();
    // valueint stays 0 even for true, unlike in a parsed item, so the type is what tells the two
    // values apart.
    if (item) item->type = boolean ? cJSON_True : cJSON_False;
    return add_to_object(object, name, item);
}

// Both boolean types are single bits, so one mask tests for either. As with the checks below, a
// null item gives 0, which lets a lookup's result be passed in directly.
cJSON_bool cJSON_IsBool(const cJSON* item) {
    return item && (item->type & (cJSON_True | cJSON_False)) != 0;
}

cJSON_bool cJSON_IsTrue(const cJSON* item) {
    return item && (item->type & 0xFF) == cJSON_True;
}

cJSON_bool cJSON_IsNumber(const cJSON* item) {
    return item && (item->type & 0xFF) == cJSON_Number;
}

cJSON_bool cJSON_IsString(const cJSON* item) {
    return item && (item->type & 0xFF) == cJSON_String;
}

cJSON_bool cJSON_IsObject(const cJSON* item) {
    return item && (item->type & 0xFF) == cJSON_Object;
}

}  // extern "C"
