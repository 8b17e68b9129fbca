// quon_injection_probe: runs the SQL-injection detector over values and
// prints what it looked up and decided, one line per value, in input order.
//
//   quon_injection_probe [--hex] [--every-context] [FILE]
//
// Reads values one per line from FILE or standard input; the line feed ends
// a value and is not part of it. With --hex each line is the value written
// as hexadecimal digits (two per byte), so values may hold line feeds and
// any other byte.
//
// Output line: the verdict (0 or 1), a tab, the fingerprint reported ("-"
// when none), then for every fingerprint the detector looked up (kind-4
// calls of its lookup, in call order) a tab and five blank-separated fields:
// the flags of the run, the fingerprint ("-" when empty), the tokens seen in
// that run, 1 when it is a known fingerprint of the keyword table, and the
// benign rules' outcome (1 report, 0 cleared).
//
// By default the recording lookup answers kind 4 as the library's default
// lookup does, so the verdict is the detector's own (as the one-call check
// gives it) and the list ends at the first hit. --every-context answers
// every kind-4 call with 0, so the detector goes through every context it
// would try; the contexts it tries depend only on the comments counted,
// never on an earlier answer, so the verdict is then that of the first
// lookup that is known and reported.
//
// Exit status: 0 done, 1 unreadable input, 2 usage.

#include "quon/core/quon.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Recorder {
    bool every_context = false;
    std::string line;        // the lookups of the current value, as printed
    std::string first_hit;   // the first fingerprint known and reported
};

char recording_lookup(quon_sqli_detector *detector, int kind, const char *text, size_t length) {
    if (kind != QUON_SQLI_LOOKUP_FINGERPRINT)
        return quon_sqli_default_lookup(detector, kind, text, length);
    auto *recorder = static_cast<Recorder *>(detector->lookup_argument);
    const int known = quon_sqli_known_fingerprint(detector);
    const int report = quon_sqli_not_benign(detector);
    char fields[64];
    std::snprintf(fields, sizeof fields, "\t%d %s %d %d %d", detector->flags,
                  detector->fingerprint[0] ? detector->fingerprint : "-", detector->tokens_seen,
                  known, report);
    recorder->line += fields;
    const bool hit = known && report;
    if (hit && recorder->first_hit.empty())
        recorder->first_hit = detector->fingerprint;
    if (recorder->every_context)
        return 0;
    return hit ? 'X' : 0;
}

// The library's own hex reader; false for an odd length or a non-hex digit.
bool unhex(const std::string &text, std::string &value) {
    size_t length = 0;
    uint8_t *bytes = quon_parse_hex(text.data(), text.size(), &length);
    if (!bytes)
        return false;
    value.assign(reinterpret_cast<const char *>(bytes), length);
    quon_release_memory(bytes);
    return true;
}

bool read_line(std::FILE *in, std::string &line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(in)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

int usage() {
    std::fprintf(stderr, "usage: quon_injection_probe [--hex] [--every-context] [FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    bool hex = false;
    Recorder recorder;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--hex") == 0)
            hex = true;
        else if (std::strcmp(argv[i], "--every-context") == 0)
            recorder.every_context = true;
        else if (argv[i][0] == '-' || path)
            return usage();
        else
            path = argv[i];
    }
    std::FILE *in = path ? std::fopen(path, "rb") : stdin;
    if (!in) {
        std::fprintf(stderr, "quon_injection_probe: cannot open %s\n", path);
        return 1;
    }
    std::string line;
    std::string value;
    unsigned long number = 0;
    int status = 0;
    while (read_line(in, line)) {
        number++;
        if (!hex) {
            value = line;
        } else if (!unhex(line, value)) {
            std::fprintf(stderr, "quon_injection_probe: line %lu is not hexadecimal\n", number);
            status = 1;
            break;
        }
        recorder.line.clear();
        recorder.first_hit.clear();
        quon_sqli_detector detector;
        quon_sqli_setup(&detector, value.data(), value.size(), 0);
        quon_sqli_set_lookup(&detector, recording_lookup, &recorder);
        const int detected = quon_sqli_detect(&detector);
        const bool verdict = recorder.every_context ? !recorder.first_hit.empty() : detected == 1;
        std::printf("%d\t%s%s\n", verdict ? 1 : 0,
                    verdict ? recorder.first_hit.c_str() : "-", recorder.line.c_str());
    }
    if (path)
        std::fclose(in);
    return status;
}
