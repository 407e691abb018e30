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
//     RecordReader in = RecordReader::open(dir / "INPUT.qv", "INPUT.qv");
//     in.begin(kSwitchLayout); in.item(ISTART); in.end();
//     in.begin_free(); for (...) { in.item(OBS(J)); check(in.value_record(), in.value_column()); } in.end();

#include <filesystem>
#include <string>
#include <string_view>

#include "textio/record_layout.h"

namespace quorvant {

class RecordReader {
public:
    /// A reader over the given bytes; `name` is the file name shown in messages.
    RecordReader(std::string name, std::string bytes);

    /// Reads the whole file. A file that does not exist or cannot be read
    /// throws InputError naming `name` (the file is never created).
    static RecordReader open(const std::filesystem::path& path, const std::string& name);

    /// Starts a layout-driven statement at the next record.
    void begin(const RecordLayout& layout);
    /// Starts a free-form statement at the next record.
    void begin_free();

    void item(int& value);
    void item(double& value);
    /// A text item of `length` bytes (A fields).
    void item(char* text, int length);

    /// Ends the statement: the rest of the current record is skipped.
    void end();

    /// Record and column (1-based) where the last value read started.
    int value_record() const { return value_record_; }
    int value_column() const { return value_column_; }
    const std::string& name() const { return name_; }

    /// Records started so far (the number of the current record).
    int record() const { return record_; }

private:
    std::string name_;
    std::string bytes_;
    std::size_t pos_ = 0;          ///< byte offset of the current column
    std::size_t record_start_ = 0; ///< byte offset of the current record's first byte
    std::size_t record_end_ = 0;   ///< byte offset just past the current record's data
    int record_ = 0;
    bool in_record_ = false;
    int value_record_ = 0;
    int value_column_ = 0;

    // Layout-driven state.
    const RecordLayout* layout_ = nullptr;
    int lpos_ = 0;
    int data_left_ = 0;
    struct Group {
        int open;
        int left;
    };
    Group stack_[LAYOUT_MAX_DEPTH + 1]{};
    int depth_ = 0;
    int reversion_ = -1;

    // Free-form state.
    bool free_ = false;
    int repeat_left_ = 0;      ///< values still to hand out from a repeat count
    bool repeat_null_ = false; ///< the repeat count stands for null values
    std::string repeat_text_;  ///< the repeated value's text (reserved once)
    bool slash_seen_ = false;
};

}  // namespace quorvant
