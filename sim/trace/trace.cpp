// VCD writer. Changes are kept sorted in memory and put out to a body file once they lie in the
// past; the header, which names every signal declared during the run, is written at the end in
// front of the body.
#include "trace.h"

#include <kernel/sim.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sim::trace {

namespace {

// `initial` is the value dumped at time 0, and `code` is the short identifier that stands for the
// signal in the dump.
struct Signal {
    std::string name;
    int width;
    uint64_t initial;
    std::string code;
};

// `id` is an index into Writer::signals; the time is the key in Writer::pending.
struct Change {
    int id;
    uint64_t value;
};

// Exceeding this triggers a flush but does not cap memory, since changes at or after the current
// time stay queued.
constexpr size_t kFlushAbove = 1u << 16;

struct Writer {
    std::string path;
    std::string body_path;
    FILE* body = nullptr;
    std::set<std::string> keep;  // empty: every name
    std::vector<Signal> signals;
    std::map<std::string, int> ids;
    // Equal times keep their insertion order, so of two changes to a signal at one instant the
    // later call wins.
    std::multimap<uint64_t, Change> pending;
    uint64_t written_ns = 0;  // changes before this time are in the body file
    uint64_t last_stamp = 0;  // the dump's values at 0 precede the body
    bool failed = false;
};

Writer* writer = nullptr;

std::string code_of(size_t index) {
    // Writes the index in base 94 with the printable characters '!' to '~', lowest digit first: 0
    // gives "!", 93 gives "~" and 94 gives "!" followed by a double quote.
    std::string code;
    do {
        code += char('!' + index % 94);
        index /= 94;
    } while (index);
    return code;
}

uint64_t now_ns() {
    return sim::in_run() ? sim::now_us() * 1000 : 0;
}

void put_value(FILE* file, const Signal& signal, uint64_t value) {
    if (signal.width == 1) {
        std::fprintf(file, "%c%s\n", (value & 1) ? '1' : '0', signal.code.c_str());
        return;
    }
    std::string bits;
    for (int bit = signal.width - 1; bit >= 0; bit--) bits += ((value >> bit) & 1) ? '1' : '0';
    // Leading zeros are dropped, as the format allows: 5 in 8 bits becomes b101. A value of zero
    // has no '1' and is written as a single 0.
    const size_t first = bits.find('1');
    std::fprintf(file, "b%s %s\n", first == std::string::npos ? "0" : bits.c_str() + first, signal.code.c_str());
}

// Puts out every change before `before_ns`.
void flush_before(uint64_t before_ns) {
    Writer& w = *writer;
    // Changes at exactly before_ns stay queued, because more may still arrive for that instant.
    auto end = w.pending.lower_bound(before_ns);
    for (auto it = w.pending.begin(); it != end; ++it) {
        // One stamp serves all changes of an instant. Changes at 0 get none, as they follow the
        // header's own #0.
        if (it->first != w.last_stamp) {
            std::fprintf(w.body, "#%llu\n", (unsigned long long)it->first);
            w.last_stamp = it->first;
        }
        put_value(w.body, w.signals[size_t(it->second.id)], it->second.value);
    }
    w.pending.erase(w.pending.begin(), end);
    if (before_ns > w.written_ns) w.written_ns = before_ns;
}

}  // namespace

bool enabled() {
    return writer != nullptr;
}

// Returns -1 when tracing is off, the width is out of range or the filter leaves the name out.
// change_at() ignores -1, so callers need not check. A repeated name gets its first id, and the
// new width and initial value are ignored.
int signal(const char* name, int width, uint64_t initial) {
    if (!writer || !name || width < 1 || width > 64) return -1;
    sim::HostScope host;
    Writer& w = *writer;
    if (!w.keep.empty() && !w.keep.count(name)) return -1;
    auto found = w.ids.find(name);
    if (found != w.ids.end()) return found->second;
    const int id = int(w.signals.size());
    w.signals.push_back({name, width, initial, code_of(size_t(id))});
    w.ids.emplace(name, id);
    return id;
}

void change(int id, uint64_t value) {
    change_at(id, value, now_ns());
}

void change_at(int id, uint64_t value, uint64_t time_ns) {
    if (!writer || id < 0 || size_t(id) >= writer->signals.size()) return;
    sim::HostScope host;
    Writer& w = *writer;
    // Stamps in the body must not go backwards. With everything before 5000 written, a change for
    // 4000 is recorded at 5000.
    if (time_ns < w.written_ns) time_ns = w.written_ns;
    w.pending.emplace(time_ns, Change{id, value});
    if (w.pending.size() > kFlushAbove) {
        // Nothing earlier than the current time can arrive any more.
        flush_before(now_ns());
    }
}

bool open(const std::string& path, const std::string& filter, std::string& error) {
    sim::HostScope host;
    if (writer) {
        std::string ignored;
        // An end time of 0 adds no closing stamp to the earlier dump.
        close(0, ignored);
    }
    auto* w = new Writer;
    w->path = path;
    w->body_path = path + ".body.tmp";
    // Opened for reading too, since close() copies the body from this same stream.
    w->body = std::fopen(w->body_path.c_str(), "w+");
    if (!w->body) {
        error = "cannot create " + w->body_path;
        delete w;
        return false;
    }
    std::stringstream names(filter);
    std::string name;
    while (std::getline(names, name, ',')) {
        if (!name.empty()) w->keep.insert(name);
    }
    writer = w;
    return true;
}

bool close(uint64_t end_ns, std::string& error) {
    if (!writer) return true;
    sim::HostScope host;
    Writer& w = *writer;
    flush_before(UINT64_MAX);
    // Extends the dump to the end of the run, unless the last change is already that late.
    if (end_ns > w.last_stamp) std::fprintf(w.body, "#%llu\n", (unsigned long long)end_ns);

    // Must come before rewind(), which clears the stream's error flag.
    bool ok = !std::ferror(w.body);
    const std::string temp = w.path + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) {
        ok = false;
    } else {
        std::fprintf(out, "$date orvanta-sim $end\n$version orvanta-sim $end\n$timescale 1ns $end\n");
        std::fprintf(out, "$scope module board $end\n");
        for (const Signal& s : w.signals) {
            std::fprintf(out, "$var wire %d %s %s $end\n", s.width, s.code.c_str(), s.name.c_str());
        }
        std::fprintf(out, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
        for (const Signal& s : w.signals) put_value(out, s, s.initial);
        std::fprintf(out, "$end\n");
        std::rewind(w.body);
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), w.body)) > 0) {
            if (std::fwrite(buffer, 1, n, out) != n) ok = false;
        }
        if (std::fclose(out) != 0) ok = false;
    }
    std::fclose(w.body);
    std::remove(w.body_path.c_str());
    // The finished file is moved into place in one step, so a failed write leaves an earlier dump
    // at that path as it was.
    if (ok && std::rename(temp.c_str(), w.path.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(temp.c_str());
        error = "cannot write " + w.path;
    }
    // The writer goes away on failure too, so tracing is off after every close().
    delete writer;
    writer = nullptr;
    return ok;
}

}  // namespace sim::trace
