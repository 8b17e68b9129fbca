// Line-by-line reading of the library's list files. A line is handed out
// without its '\n' and a '\r' before it; a last line without a newline is a
// line like any other. A line longer than the caller's buffer is skipped
// whole, so its tail is never read as a line of its own.
#ifndef QUON_LIB_LINE_READER_H
#define QUON_LIB_LINE_READER_H

#include <cstdio>
#include <cstring>
#include <string_view>

namespace quon {

template <size_t Capacity> class line_reader {
public:
    explicit line_reader(const char *path)
        : file_(path ? std::fopen(path, "r") : nullptr), owned_(true) {}
    // Reads a stream the caller opened and closes.
    explicit line_reader(std::FILE *stream) : file_(stream), owned_(false) {}
    ~line_reader() {
        if (file_ && owned_)
            std::fclose(file_);
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    bool is_open() const { return file_ != nullptr; }

    // The next line of at most Capacity characters, NUL-terminated in the
    // reader's buffer (valid until the next call); false at the end.
    bool next(std::string_view &line) {
        while (file_ && std::fgets(buffer_, sizeof buffer_, file_) != nullptr) {
            size_t length = std::strlen(buffer_);
            const bool complete = length > 0 && buffer_[length - 1] == '\n';
            if (!complete && !std::feof(file_)) {
                int c = 0;
                while ((c = std::fgetc(file_)) != EOF && c != '\n') {
                }
                continue;
            }
            if (complete) {
                buffer_[--length] = '\0';
                if (length > 0 && buffer_[length - 1] == '\r')
                    buffer_[--length] = '\0';
            }
            if (length > Capacity)
                continue;
            line = std::string_view(buffer_, length);
            return true;
        }
        return false;
    }

private:
    std::FILE *file_;
    bool owned_;
    char buffer_[Capacity + 3]; // the line, '\r', '\n' and the NUL
};

} // namespace quon

#endif
