#pragma once
// The record reader: layout-driven A and I fields, and free-form values
// separated by blanks, tabs or commas that may run over several records, with
// null values, slashes and repeat counts. Records end at CR LF, at LF alone or
// at CR alone (after a CR only a following LF is skipped). Every statement
// starts at the next record and discards the rest of the record it ends in.
//
// Errors throw InputError naming the file, the record, the column and what was
// expected; the end of the file before a statement has all its items is an
// error too.
//
// A file is read as the statements need it, record by record, so that memory
// stays bounded whatever the file's size: only the current record (and one
// block read ahead) is held, and a record longer than RECORD_MAX bytes is
// refused.
//
//     RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
//     in.begin(kSwitchLayout); in.item(ISTART); in.end();
//     in.begin_free(); for (...) { in.item(OBS(J)); check(in.value_record(), in.value_column()); } in.end();

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/record_layout.h"

namespace quorvant {

class RecordReader {
public:
    /// A reader over the given bytes; `name` is the file name shown in messages.
    RecordReader(std::string name, std::string bytes);
    RecordReader(RecordReader&&) noexcept = default;
    RecordReader& operator=(RecordReader&&) noexcept = default;

    /// Opens the file for reading as the statements need it. A file that does
    /// not exist, cannot be read or is not a regular file (a directory, a
    /// FIFO, a device) throws InputError naming `name`; the file is never
    /// created, and a FIFO is refused without waiting for a writer.
    static RecordReader open(const std::filesystem::path& path, const std::string& name);

    /// The longest record read, line end not counted: 16 MiB.
    static constexpr std::size_t RECORD_MAX = std::size_t{16} << 20;

    /// A flag read before every block of the file: when it holds a signal's
    /// number the read ends with RunInterrupted, so that a long file does
    /// not delay the end of an interrupted run.
    void watch(const std::atomic<int>* interrupt) { interrupt_ = interrupt; }

    /// Starts a layout-driven statement at the next record. The layout reads
    /// A and I fields (with X, literals, slashes and groups), and the items of
    /// the statement end within it: a layout is not performed again.
    void begin(const RecordLayout& layout);
    /// Starts a free-form statement at the next record.
    void begin_free();

    /// A number item: a free-form value, or an I field.
    void item(int& value);
    void item(double& value);
    /// A text item of `length` bytes (A fields).
    void item(char* text, int length);

    /// Ends the statement: the rest of the current record is skipped.
    void end();

    /// Names what the current statement reads, in the user's terms, until
    /// end(): `subject` stands before each message about a value
    /// ("the evaluation limit: expected ..."), and `at_end`, when not empty,
    /// is the whole message when the file ends before the statement is
    /// complete, with "{read}" replaced by the number of values read by then.
    void describe(std::string subject, std::string at_end = "");

    /// After a free-form statement: how many values stand in the rest of
    /// the file (blank- or comma-separated words, and values a repeat count
    /// still holds), and in `record` the record of the first of them. It
    /// reads the file to its end: no statement can follow.
    int values_after(int& record);

    /// The bytes of the current record, without its end.
    std::string_view record_text() const;

    /// Record and column (1-based) where the last value read started: the
    /// field's first column, the start of r*v for every repeated value, or the
    /// comma or slash of a null value.
    int value_record() const { return value_record_; }
    int value_column() const { return value_column_; }
    const std::string& name() const { return name_; }

    /// Records started so far (the number of the current record).
    int record() const { return record_; }

private:
    /// Most characters of sign and mantissa digits in one free-form number.
    static constexpr int MANTISSA_MAX = 30;

    /// A number as written: digits x 10^exponent, with its sign. Kept in this
    /// form until it is stored, so that it is rounded once, to the item's kind.
    struct Number {
        bool negative = false;
        int ndigits = 0;
        int exponent = 0;
        char digits[MANTISSA_MAX]{};
    };

    enum class Mode { None, Layout, Free };
    enum class Parse { Ok, NotANumber, TooLong };

    /// Scans a number from `p` (left just after it).
    static Parse parse_number(const char*& p, const char* end, Number& number);

    bool next_record();
    /// Reads the next block of the file onto the end of bytes_; false at its end.
    bool fill();
    /// Drops the bytes before offset `n` (read records), moving the offsets.
    void drop_before(std::size_t n);
    int column_at(std::size_t offset) const { return static_cast<int>(offset - record_start_) + 1; }
    char char_at_column(int column) const;
    [[noreturn]] void fail(int record, int column, const std::string& message) const;
    [[noreturn]] void fail_end_of_file() const;
    [[noreturn]] void fail_token(std::size_t offset, const std::string& expected) const;

    // Layout-driven input.
    const Descriptor& next_field();
    void walk_to_data(bool ending);
    void field_done();
    int read_int_field(int width);

    // Free-form input.
    bool next_free_value(Number& number);
    void skip_free_blanks();
    void store_free(const Number& number, int& value) const;
    void store_free(const Number& number, double& value) const;
    void start_item();

    static bool to_int(const Number& number, int& value);
    static bool to_double(const Number& number, double& value);
    template <typename T>
    void numeric_item(T& value);

    /// The descriptor of the file read, closed with the reader.
    class OpenFile {
    public:
        OpenFile() = default;
        explicit OpenFile(int fd) : fd_(fd) {}
        OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        OpenFile& operator=(OpenFile&& other) noexcept {
            if (this != &other) {
                close();
                fd_ = other.fd_;
                other.fd_ = -1;
            }
            return *this;
        }
        ~OpenFile() { close(); }
        int get() const { return fd_; }
        void close() noexcept;

    private:
        int fd_ = -1;
    };

    std::string name_;
    std::string bytes_;            ///< the bytes read and not yet dropped (a file: from the current record on)
    std::string subject_;          ///< what the statement reads (describe)
    std::string at_end_;           ///< the message for the end of the file (describe)
    OpenFile file_;                ///< the file read from; none: bytes_ is everything
    bool file_done_ = true;        ///< nothing more to read into bytes_
    const std::atomic<int>* interrupt_ = nullptr;
    std::size_t record_start_ = 0; ///< byte offset of the current record's first byte
    std::size_t record_end_ = 0;   ///< byte offset just past the current record's data
    std::size_t next_start_ = 0;   ///< byte offset of the next record's first byte
    int record_ = 0;
    bool has_record_ = false;      ///< false before the first record and past the last
    int value_record_ = 0;
    int value_column_ = 0;
    Mode mode_ = Mode::None;
    int items_ = 0;                ///< items of the current statement, the pending one included

    // Layout-driven state.
    const RecordLayout* layout_ = nullptr;
    int column_ = 1;               ///< current column of the record
    int lpos_ = 0;                 ///< index of the next descriptor
    int data_left_ = 0;            ///< remaining uses of the current repeated data descriptor
    struct Group {
        int open;                  ///< index of the group's Open descriptor
        int left;                  ///< remaining repetitions
    };
    Group stack_[LAYOUT_MAX_DEPTH + 1]{};
    int depth_ = 0;

    // Free-form state.
    std::size_t pos_ = 0;          ///< byte offset of the current character
    int repeat_left_ = 0;          ///< values still to hand out from a repeat count
    bool repeat_null_ = false;     ///< the repeat count stands for null values
    Number repeat_value_{};        ///< the repeated value
    std::size_t value_offset_ = 0; ///< byte offset where the last free-form value's text started
    bool slash_seen_ = false;
};

}  // namespace quorvant
