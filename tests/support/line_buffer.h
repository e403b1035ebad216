// The line buffer of every test and of the load benchmark: bytes as they
// arrive go in, whole lines come out, a partial line waits for its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

class LineBuffer {
public:
    // Whether a line's "\r" before its "\n" is taken off (IRC lines) or
    // kept (where a test looks at the exact line ends).
    enum class Cr { Strip, Keep };

    LineBuffer() = default;
    explicit LineBuffer(Cr cr) : cr_(cr) {}

    void append(std::string_view bytes) { data_.append(bytes); }
    void append(const char* bytes, std::size_t n) { data_.append(bytes, n); }

    // Takes the next whole line out into `line`, without its "\n" (and
    // "\r"); false when no whole line is left.
    bool next(std::string& line) {
        std::size_t pos = data_.find('\n', start_);
        if (pos == std::string::npos) {
            compact();
            return false;
        }
        line.assign(data_, start_, pos - start_);
        start_ = pos + 1;
        if (cr_ == Cr::Strip && !line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    // Every whole line there is, in order.
    std::vector<std::string> take_all() {
        std::vector<std::string> out;
        std::string line;
        while (next(line)) out.push_back(line);
        return out;
    }
    // The bytes of the partial line at the end.
    std::string_view rest() const { return std::string_view(data_).substr(start_); }
    void clear() {
        data_.clear();
        start_ = 0;
    }

private:
    // Drops the lines taken out, so the buffer holds only the partial line.
    void compact() {
        data_.erase(0, start_);
        start_ = 0;
    }

    Cr cr_ = Cr::Strip;
    std::string data_;
    std::size_t start_ = 0;
};

}  // namespace vorn::test
