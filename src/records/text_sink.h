#pragma once
// A destination of records: a text file (records end with CR LF) or the
// console (the first character of each record is carriage control and is not
// shown; the line end is emitted when the next record starts). The sink keeps
// the current record in a fixed buffer, with its current column and the
// furthest column written, so that blanks produced by X alone are never
// written at the end of a record.
//
// A sink writes to a std::FILE* it does not own, or, with no file, into an
// in-memory string (used by tests).
//
// Bytes for a file are gathered in a fixed buffer of the sink and handed to
// the file in large pieces: a run writes one console line per evaluation,
// and that must cost next to nothing. A console that is a terminal is the
// exception: there every record is handed on and flushed as it ends, so that
// the user sees each progress line when it is written.

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvant {

class TextSink {
public:
    enum class Kind { File, Console };

    /// Writes to `file` (not owned; may be null for an in-memory sink).
    TextSink(std::FILE* file, Kind kind);
    /// An in-memory sink; its bytes are in text().
    explicit TextSink(Kind kind) : TextSink(nullptr, kind) {}

    /// Hands what is still buffered to the file (without flushing it).
    ~TextSink();

    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    Kind kind() const { return kind_; }
    bool is_console() const { return kind_ == Kind::Console; }

    /// Bytes written so far by an in-memory sink.
    const std::string& text() const { return memory_; }
    /// True once a write to the file has failed (a failure shows once the
    /// buffered bytes have been handed on, at the latest at flush()).
    bool failed() const { return failed_; }
    /// Hands the buffered bytes to the file and flushes it; returns false
    /// (and sets failed) when that fails.
    bool flush();
    /// True for a console whose file is a terminal: records are flushed as
    /// they end.
    bool flushes_each_record() const { return terminal_; }

    /// Watches `interrupt` (the run's signal flag): the sink then writes
    /// to the file's descriptor itself, past stdio, so that a write blocked
    /// on a full pipe (a pager that does not read) ends when a signal
    /// interrupts it (the handlers are installed without SA_RESTART), and
    /// writes nothing more once the flag is set: the run gets to its end at
    /// once instead of waiting for the reader. The bytes are the same.
    void watch(const std::atomic<int>* interrupt) { interrupt_ = interrupt; }

    /// Console only: one line of free-form text, shown on a new line unchanged.
    void free_form(std::string_view text);

    // Record primitives, used by the record writer.
    /// Starts a new record at column 1.
    void start_record();
    /// Moves the current column by n to the right.
    void skip(int n) { column_ += n; }
    /// Writes characters at the current column, materialising any gap of
    /// blanks first, and advances the column.
    void put(std::string_view chars);
    /// Ends the current record: file records get CR LF.
    void end_record();
    int column() const { return column_; }

    static constexpr int RECORD_CAPACITY = 512;
    /// Bytes gathered before they are handed to the file.
    static constexpr int BUFFER_CAPACITY = 1 << 15;

private:
    void emit(std::string_view bytes);
    /// Hands `bytes` to the file (see watch()).
    void hand_on(std::string_view bytes);
    /// Hands the buffered bytes to the file.
    void drain();
    /// After a record on a terminal: hand it on and flush it.
    void show();
    /// Writes one character at column `column`, materialising the gap first.
    void place(int column, char c);
    /// Hands the buffered columns to the destination when the buffer is full.
    void spill();

    std::FILE* file_;
    Kind kind_;
    std::string memory_;
    // Columns base_ + 1 ... of the current record, plus room for CR LF.
    std::array<char, RECORD_CAPACITY + 2> record_{};
    int column_ = 1;    ///< current column, 1-based
    int furthest_ = 0;  ///< furthest column written in the current record
    int base_ = 0;      ///< columns of the current record already handed on (records longer than the buffer)
    bool failed_ = false;
    bool terminal_ = false;     ///< a console on a terminal
    const std::atomic<int>* interrupt_ = nullptr;  ///< see watch()
    std::array<char, BUFFER_CAPACITY> buffer_;  ///< scratch: only the first buffered_ bytes are read
    std::size_t buffered_ = 0;  ///< bytes waiting in buffer_
};

}  // namespace quorvant
