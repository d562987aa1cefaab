#include "platform/core/StringsFile.h"

#include <cctype>

#include "platform/core/Utf16.h"

namespace platform {

namespace {

// UTF-16 with a byte-order mark to UTF-8; unpaired surrogates become U+FFFD.
std::string fromUtf16(const std::vector<std::uint8_t>& b, bool bigEndian) {
    return b.size() < 2 ? std::string() : utf8FromUtf16(b.data() + 2, (b.size() - 2) / 2, bigEndian);
}

class Parser {
  public:
    explicit Parser(const std::string& text) : s_(text) {}

    std::optional<std::map<std::string, std::string>> run(std::string* error) {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpace()) return fail(error);
            if (pos_ >= s_.size()) return table;
            std::string key, value;
            if (!token(key)) return fail(error);
            if (!skipSpace()) return fail(error);
            if (peek() == ';') {  // "key"; stands for "key" = "key";
                ++pos_;
                table[key] = key;
                continue;
            }
            if (peek() != '=') return fail(error, "expected '='");
            ++pos_;
            if (!skipSpace() || !token(value)) return fail(error);
            if (!skipSpace()) return fail(error);
            if (peek() != ';') return fail(error, "expected ';'");
            ++pos_;
            table[key] = value;
        }
    }

  private:
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    std::nullopt_t fail(std::string* error, const char* what = nullptr) {
        if (error) {
            int line = 1;
            for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i)
                if (s_[i] == '\n') ++line;
            *error = "line " + std::to_string(line) + ": " +
                     (what           ? what
                      : why_.empty() ? "syntax error"
                                     : why_);
        }
        return std::nullopt;
    }

    // Skips blanks and comments; false on an unterminated comment.
    bool skipSpace() {
        for (;;) {
            while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (s_.compare(pos_, 2, "//") == 0) {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                auto end = s_.find("*/", pos_ + 2);
                if (end == std::string::npos) {
                    why_ = "unterminated comment";
                    return false;
                }
                pos_ = end + 2;
            } else {
                return true;
            }
        }
    }

    bool token(std::string& out) {
        if (peek() == '"') return quoted(out);
        const auto start = pos_;
        while (pos_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '.' ||
                s_[pos_] == '-' || s_[pos_] == '$' || s_[pos_] == '/' || s_[pos_] == ':'))
            ++pos_;
        if (pos_ == start) {
            why_ = "expected a quoted text";
            return false;
        }
        out = s_.substr(start, pos_ - start);
        return true;
    }

    bool quoted(std::string& out) {
        ++pos_;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '0':
                    out += '\0';
                    break;
                case 'U':
                case 'u': {
                    std::uint32_t cp = 0;
                    int digits = 0;
                    while (digits < 4 && pos_ < s_.size() &&
                           std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                        const int c = std::tolower(static_cast<unsigned char>(s_[pos_]));
                        cp = cp * 16 + static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
                        ++pos_;
                        ++digits;
                    }
                    if (digits == 0) {
                        why_ = "bad \\U escape";
                        return false;
                    }
                    appendUtf8(out, (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
                    break;
                }
                default:
                    out += e;
                    break;  // \" \\ \' and any other character stand for themselves
            }
        }
        why_ = "unterminated text";
        return false;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::string why_;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parseStringsFile(const std::vector<std::uint8_t>& bytes,
                                                                   std::string* error) {
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        text = fromUtf16(bytes, false);
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        text = fromUtf16(bytes, true);
    else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        text.assign(bytes.begin() + 3, bytes.end());
    else
        text.assign(bytes.begin(), bytes.end());
    return Parser(text).run(error);
}

}  // namespace platform
