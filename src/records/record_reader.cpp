#include "records/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "records/io_errors.h"

namespace quorvant {

namespace {

constexpr long long INT_LOW = INT_MIN;
constexpr long long INT_HIGH = INT_MAX;
constexpr const char* INT_RANGE = "an integer from -2147483648 to 2147483647";
constexpr const char* DOUBLE_RANGE = "a number within the range of a double";

/// Exponents are read with saturation: beyond this the value has long left the
/// range of a double in either direction.
constexpr int EXPONENT_CAP = 100000;

/// Longest piece of a malformed token quoted in a message.
constexpr std::size_t TOKEN_SHOWN = 32;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
/// Ends a free-form value (the record end does too).
constexpr bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

/// One byte as it is shown in a message: printable characters as they are,
/// anything else as \xNN.
void append_shown(std::string& s, char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u <= 0x7E) {
        s += c;
        return;
    }
    constexpr const char* hex = "0123456789ABCDEF";
    s += "\\x";
    s += hex[u >> 4];
    s += hex[u & 15];
}

std::string shown_char(char c) {
    if (c == '\t') return "a tab";
    std::string s = "'";
    append_shown(s, c);
    return s + "'";
}

std::string columns(int first, int width) {
    if (width == 1) return "column " + std::to_string(first);
    return "columns " + std::to_string(first) + "-" + std::to_string(first + width - 1);
}

}  // namespace

RecordReader::RecordReader(std::string name, std::string bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)) {}

void RecordReader::OpenFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RecordReader RecordReader::open(const std::filesystem::path& path, const std::string& name) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
    // refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw InputError(name, 0, 0, "cannot open the file: it does not exist");
        throw InputError(name, 0, 0, "cannot open the file: " + std::generic_category().message(err));
    }
    struct stat st {};
    const char* refusal = nullptr;
    if (::fstat(fd, &st) != 0) {
        refusal = "cannot open the file: its type cannot be determined";
    } else if (S_ISDIR(st.st_mode)) {
        refusal = "cannot open the file: it is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "cannot open the file: it is not a regular file";
    }
    if (refusal != nullptr) {
        ::close(fd);
        throw InputError(name, 0, 0, refusal);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    RecordReader reader(name, std::string());
    reader.file_ = OpenFile(fd);
    reader.file_done_ = false;
    return reader;
}

// ---------------------------------------------------------------------------
// Records

bool RecordReader::fill() {
    if (file_done_) return false;
    if (interrupt_ != nullptr) {
        if (const int signal = interrupt_->load(std::memory_order_relaxed); signal != 0) throw RunInterrupted{signal};
    }
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::size_t old = bytes_.size();
    bytes_.resize(old + kBlock);
    ssize_t n;
    do n = ::read(file_.get(), bytes_.data() + old, kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int err = errno;
        bytes_.resize(old);
        throw InputError(name_, record_ + 1, 0, "cannot read the file: " + std::generic_category().message(err));
    }
    bytes_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) {
        file_done_ = true;
        file_.close();
        return false;
    }
    return true;
}

void RecordReader::drop_before(std::size_t n) {
    bytes_.erase(0, n);
    auto move = [n](std::size_t& offset) { offset = offset >= n ? offset - n : 0; };
    move(record_start_);
    move(record_end_);
    move(next_start_);
    move(pos_);
    move(value_offset_);
}

bool RecordReader::next_record() {
    // Records already read are dropped once they fill a block, so that the
    // bytes held stay within a block and the record being read.
    if (!file_done_ && next_start_ >= (std::size_t{1} << 16)) drop_before(next_start_);
    while (next_start_ >= bytes_.size() && fill()) {
    }
    if (next_start_ >= bytes_.size()) {
        has_record_ = false;
        record_start_ = record_end_ = next_start_ = pos_ = bytes_.size();
        return false;
    }
    record_start_ = next_start_;
    std::size_t searched = record_start_;
    std::size_t e;
    for (;;) {
        e = bytes_.find_first_of("\r\n", searched);
        // A carriage return at the end of what is read may have its line
        // feed in the next block.
        if (e != std::string::npos && !(bytes_[e] == '\r' && e + 1 == bytes_.size() && !file_done_)) break;
        if (e != std::string::npos) {
            searched = e;
        } else {
            searched = bytes_.size();
            if (searched - record_start_ > RECORD_MAX) break;
        }
        if (!fill()) {
            e = bytes_.find_first_of("\r\n", searched);
            break;
        }
    }
    const std::size_t size = bytes_.size();
    const std::size_t length = (e == std::string::npos ? size : e) - record_start_;
    if (length > RECORD_MAX)
        fail(record_ + 1, 0,
             "the record is longer than " + std::to_string(RECORD_MAX) + " characters, the most a record may hold");
    if (e == std::string::npos) {
        record_end_ = next_start_ = size;
    } else {
        record_end_ = e;
        next_start_ = e + 1;
        // After a carriage return only a line feed directly behind it belongs
        // to the same record end.
        if (bytes_[e] == '\r' && next_start_ < size && bytes_[next_start_] == '\n') ++next_start_;
    }
    ++record_;
    has_record_ = true;
    pos_ = record_start_;
    return true;
}

char RecordReader::char_at_column(int column) const {
    const std::size_t offset = record_start_ + static_cast<std::size_t>(column - 1);
    return offset < record_end_ ? bytes_[offset] : ' ';  // a short record reads as blanks
}

void RecordReader::fail(int record, int column, const std::string& message) const {
    throw InputError(name_, record, column, subject_.empty() ? message : subject_ + ": " + message);
}

void RecordReader::fail_end_of_file() const {
    if (!at_end_.empty()) {
        std::string text = at_end_;
        const auto at = text.find("{read}");
        if (at != std::string::npos) text.replace(at, 6, std::to_string(items_ - 1));
        throw InputError(name_, record_, 0, text);
    }
    fail(record_, 0, "the file ends before value " + std::to_string(items_) + " of the statement is read");
}

void RecordReader::describe(std::string subject, std::string at_end) {
    subject_ = std::move(subject);
    at_end_ = std::move(at_end);
}

std::string_view RecordReader::record_text() const {
    if (!has_record_) return {};
    return std::string_view(bytes_).substr(record_start_, record_end_ - record_start_);
}

int RecordReader::values_after(int& record) {
    int count = repeat_null_ || slash_seen_ ? 0 : repeat_left_;
    record = count > 0 ? record_ : 0;
    if (!has_record_) return count;
    // The rest of the file is read block by block and dropped as it is
    // counted, so that memory stays bounded here too.
    int r = record_;
    bool in_word = false;
    bool after_cr = false;
    std::size_t p = pos_;
    do {
        for (; p < bytes_.size(); ++p) {
            const char c = bytes_[p];
            const bool lf_of_crlf = after_cr && c == '\n';  // CR LF is one record end
            after_cr = c == '\r';
            if (lf_of_crlf) continue;
            if (c == '\r' || c == '\n') {
                ++r;
                in_word = false;
            } else if (c == ' ' || c == '\t' || c == ',') {
                in_word = false;
            } else if (!in_word) {
                in_word = true;
                if (count == 0) record = r;
                if (count < INT_MAX) ++count;  // a repeat count may already stand at INT_MAX
            }
        }
        drop_before(p);
        p = 0;
    } while (fill());
    has_record_ = false;
    return count;
}

void RecordReader::fail_token(std::size_t offset, const std::string& expected) const {
    std::string found;
    std::size_t p = offset;
    while (p < record_end_ && !is_separator(bytes_[p]) && p - offset < TOKEN_SHOWN) append_shown(found, bytes_[p++]);
    if (p < record_end_ && !is_separator(bytes_[p])) found += "...";
    fail(record_, column_at(offset), "expected " + expected + ", found '" + found + "'");
}

// ---------------------------------------------------------------------------
// Statements

void RecordReader::begin(const RecordLayout& layout) {
    mode_ = Mode::Layout;
    layout_ = &layout;
    items_ = 0;
    lpos_ = 0;
    data_left_ = 0;
    depth_ = 0;
    next_record();
    column_ = 1;
}

void RecordReader::begin_free() {
    mode_ = Mode::Free;
    layout_ = nullptr;
    items_ = 0;
    repeat_left_ = 0;
    repeat_null_ = false;
    slash_seen_ = false;
    next_record();
}

void RecordReader::end() {
    if (mode_ == Mode::Layout) walk_to_data(true);
    mode_ = Mode::None;
    layout_ = nullptr;
    subject_.clear();
    at_end_.clear();
    // The rest of the record is skipped: the next statement starts at the next record.
}

void RecordReader::start_item() {
    if (mode_ == Mode::None) throw std::logic_error("RecordReader: item outside a statement");
    ++items_;
}

// A number item, integer or real: free-form, or under an I field.
template <typename T>
void RecordReader::numeric_item(T& value) {
    start_item();
    if (mode_ == Mode::Free) {
        Number number;
        if (next_free_value(number)) store_free(number, value);
        return;
    }
    const Descriptor& field = next_field();
    if (field.kind != Desc::Int) throw std::logic_error("RecordReader: a number item needs an I field");
    value = read_int_field(field.width);
    field_done();
}

void RecordReader::item(int& value) { numeric_item(value); }

void RecordReader::item(double& value) { numeric_item(value); }

void RecordReader::item(char* text, int length) {
    start_item();
    if (mode_ == Mode::Free) throw std::logic_error("RecordReader: text items need an A field");
    const Descriptor& field = next_field();
    if (field.kind != Desc::Text) throw std::logic_error("RecordReader: a text item under a numeric field");
    const int width = field.width == 0 ? length : field.width;
    value_record_ = record_;
    value_column_ = column_;
    if (width < length) {
        for (int i = 0; i < width; ++i) text[i] = char_at_column(column_ + i);
        for (int i = width; i < length; ++i) text[i] = ' ';
    } else {
        // The last `length` characters of the field.
        const int skip = width - length;
        for (int i = 0; i < length; ++i) text[i] = char_at_column(column_ + skip + i);
    }
    column_ += width;
    field_done();
}

// ---------------------------------------------------------------------------
// Layout-driven input

void RecordReader::walk_to_data(bool ending) {
    if (data_left_ > 0) return;  // a repeated data descriptor still in use
    for (;;) {
        if (lpos_ >= layout_->count) {
            // The layout's final parenthesis: the item list must end first.
            if (ending) return;
            throw std::logic_error("RecordReader: the layout has no data descriptor for the remaining items");
        }
        const Descriptor& x = layout_->d[static_cast<std::size_t>(lpos_)];
        switch (x.kind) {
            case Desc::Literal:
                column_ += x.text_length;
                ++lpos_;
                break;
            case Desc::Skip:
                column_ += x.repeat;
                ++lpos_;
                break;
            case Desc::Slash:
                next_record();
                column_ = 1;
                ++lpos_;
                break;
            case Desc::Open:
                stack_[++depth_] = Group{lpos_, x.repeat - 1};
                ++lpos_;
                break;
            case Desc::Close: {
                Group& g = stack_[depth_];
                if (g.left > 0) {
                    --g.left;
                    lpos_ = g.open + 1;
                } else {
                    --depth_;
                    ++lpos_;
                }
                break;
            }
            case Desc::Int:
            case Desc::Fixed:
            case Desc::Exp:
            case Desc::Text:
                if (ending) return;
                data_left_ = x.repeat;
                return;
        }
    }
}

const Descriptor& RecordReader::next_field() {
    walk_to_data(false);
    if (!has_record_) fail_end_of_file();
    return layout_->d[static_cast<std::size_t>(lpos_)];
}

void RecordReader::field_done() {
    if (--data_left_ == 0) ++lpos_;
}

int RecordReader::read_int_field(int width) {
    const int first = column_;
    value_record_ = record_;
    value_column_ = first;
    int next = first + width;
    char shown[LAYOUT_MAX_WIDTH + 1]{};
    int nshown = 0;
    long long v = 0;
    bool negative = false;
    bool sign = false;
    bool digit = false;
    for (int col = first; col < first + width; ++col) {
        const char c = char_at_column(col);
        if (c == ' ') continue;  // blanks are ignored wherever they stand
        if (c == ',') {          // a comma ends the field early
            next = col + 1;
            break;
        }
        if (is_digit(c)) {
            digit = true;
            if (v <= INT_HIGH + 1) v = v * 10 + (c - '0');  // past that it stays out of range
        } else if ((c == '+' || c == '-') && !sign && !digit) {
            sign = true;
            negative = c == '-';
        } else {
            fail(record_, col, "expected an integer in " + columns(first, width) + ", found " + shown_char(c));
        }
        shown[nshown++] = c;
    }
    column_ = next;
    if (negative) v = -v;
    if (v < INT_LOW || v > INT_HIGH)
        fail(record_, first,
             std::string("expected ") + INT_RANGE + " in " + columns(first, width) + ", found '" + shown + "'");
    return static_cast<int>(v);
}

// ---------------------------------------------------------------------------
// Free-form input

void RecordReader::skip_free_blanks() {
    for (;;) {
        while (pos_ < record_end_ && is_blank(bytes_[pos_])) ++pos_;
        if (pos_ < record_end_) return;
        if (!next_record()) fail_end_of_file();  // a record end counts as a blank
    }
}

bool RecordReader::next_free_value(Number& number) {
    if (slash_seen_) return false;
    if (repeat_left_ > 0) {
        --repeat_left_;
        if (repeat_null_) return false;
        number = repeat_value_;
        return true;
    }

    skip_free_blanks();
    if (bytes_[pos_] == ',') {  // at most one comma, with the blanks after it
        ++pos_;
        skip_free_blanks();
    }
    value_record_ = record_;
    value_column_ = column_at(pos_);
    value_offset_ = pos_;
    const char c = bytes_[pos_];
    if (c == ',') return false;  // a null value; the comma is the next value's
    if (c == '/') {              // this and every later item of the statement are null
        slash_seen_ = true;
        return false;
    }

    // A repeat count: digits directly followed by an asterisk.
    std::size_t p = pos_;
    long long count = 0;
    while (p < record_end_ && is_digit(bytes_[p])) {
        if (count <= INT_HIGH) count = count * 10 + (bytes_[p] - '0');
        ++p;
    }
    bool repeated = false;
    if (p > pos_ && p < record_end_ && bytes_[p] == '*') {
        if (count == 0) fail_token(pos_, "a repeat count of at least 1");
        repeated = true;
        repeat_left_ = static_cast<int>(std::min(count, INT_HIGH)) - 1;
        pos_ = p + 1;
        if (pos_ >= record_end_ || is_separator(bytes_[pos_])) {
            repeat_null_ = true;  // r* stands for r null values
            return false;
        }
        repeat_null_ = false;
    }

    const char* const base = bytes_.data();
    const char* q = base + pos_;
    const Parse parsed = parse_number(q, base + record_end_, number);
    if (parsed == Parse::TooLong)
        fail_token(value_offset_, "a number of at most " + std::to_string(MANTISSA_MAX) + " sign and mantissa digits");
    if (parsed != Parse::Ok || (q < base + record_end_ && !is_separator(*q))) fail_token(value_offset_, "a number");
    pos_ = static_cast<std::size_t>(q - base);
    if (repeated) repeat_value_ = number;
    return true;
}

void RecordReader::store_free(const Number& number, int& value) const {
    if (!to_int(number, value)) fail_token(value_offset_, INT_RANGE);
}

void RecordReader::store_free(const Number& number, double& value) const {
    if (!to_double(number, value)) fail_token(value_offset_, DOUBLE_RANGE);
}

// ---------------------------------------------------------------------------
// Numbers

RecordReader::Parse RecordReader::parse_number(const char*& p, const char* end, Number& number) {
    number = Number{};
    int sign_chars = 0;
    if (p < end && (*p == '+' || *p == '-')) {
        number.negative = *p == '-';
        sign_chars = 1;
        ++p;
    }
    bool point = false;
    int fraction = 0;
    for (; p < end; ++p) {
        if (is_digit(*p)) {
            if (sign_chars + number.ndigits >= MANTISSA_MAX) return Parse::TooLong;
            number.digits[number.ndigits++] = *p;
            if (point) ++fraction;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (number.ndigits == 0) return Parse::NotANumber;

    // The exponent: a letter E or D and an optionally signed integer, or a
    // sign and digits directly after the mantissa (1.5-3).
    int exponent = 0;
    if (p < end && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd' || *p == '+' || *p == '-')) {
        bool negative = false;
        if (*p != '+' && *p != '-') ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        if (p >= end || !is_digit(*p)) return Parse::NotANumber;
        for (; p < end && is_digit(*p); ++p)
            if (exponent < EXPONENT_CAP) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    number.exponent = exponent - fraction;
    return Parse::Ok;
}

bool RecordReader::to_int(const Number& number, int& value) {
    int i = 0;
    while (i < number.ndigits && number.digits[i] == '0') ++i;
    const int significant = number.ndigits - i;
    // Digits kept in front of the decimal point: the value is truncated toward zero.
    const int kept = significant + std::min(number.exponent, 0);
    if (significant == 0 || kept <= 0) {
        value = 0;
        return true;
    }
    const int zeros = std::max(number.exponent, 0);
    if (kept + zeros > 10) return false;  // at least 10^10
    long long v = 0;
    for (int k = 0; k < kept; ++k) v = v * 10 + (number.digits[i + k] - '0');
    for (int k = 0; k < zeros; ++k) v *= 10;
    if (number.negative) v = -v;
    if (v < INT_LOW || v > INT_HIGH) return false;
    value = static_cast<int>(v);
    return true;
}

bool RecordReader::to_double(const Number& number, double& value) {
    int i = 0;
    while (i < number.ndigits && number.digits[i] == '0') ++i;
    const int significant = number.ndigits - i;
    const double zero = number.negative ? -0.0 : 0.0;
    // The value lies in [10^(magnitude-1), 10^magnitude).
    const int magnitude = significant + number.exponent;
    if (significant == 0 || magnitude < -330) {
        value = zero;
        return true;
    }
    if (magnitude > 310) return false;

    // The digits and the exponent as a plain decimal string; from_chars rounds
    // it correctly to the nearest double.
    char text[MANTISSA_MAX + 16];
    char* t = text;
    for (int k = i; k < number.ndigits; ++k) *t++ = number.digits[k];
    *t++ = 'e';
    t = std::to_chars(t, text + sizeof text, number.exponent).ptr;
    double v = 0.0;
    const auto result = std::from_chars(text, t, v);
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) return false;  // beyond the largest double
        v = 0.0;                          // below half the smallest subnormal
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = number.negative ? -v : v;
    return true;
}

}  // namespace quorvant
