#pragma once
// The record writer: renders one output statement (a record layout and an
// ordered list of items) onto a sink, column-exact, with the layout walk,
// group repetition, reversion, the end-of-item-list rule, the digit generator
// (rounding half away from zero on exact decimal digits of the double) and
// asterisk overflow. A non-finite number prints as asterisks over its field.
//
// One statement:
//     RecordWriter w(sink, kLayout);   // begin
//     w.item(NEVAL); w.item(OBJVAL);   // items, in layout order
//     w.end();                         // performs the rest of the layout, ends the record
// or in one call: write_record(sink, kLayout, NEVAL, OBJVAL);

#include <span>
#include <string_view>

#include "records/record_layout.h"
#include "records/text_sink.h"

namespace quorvant {

class RecordWriter {
public:
    RecordWriter(TextSink& sink, const RecordLayout& layout);
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    RecordWriter& item(int value);
    RecordWriter& item(double value);
    /// A text item of the given characters (its length is the item length).
    RecordWriter& item(std::string_view text);
    RecordWriter& items(std::span<const double> values);
    RecordWriter& items(std::span<const int> values);
    /// Ends the item list, performs the rest of the layout and ends the record.
    void end();

private:
    // Walks the layout to the next data descriptor (or the end), performing
    // literals, X and /; implementation detail.
    const Descriptor* next_data();
    void advance_after_data();

    TextSink& sink_;
    const RecordLayout& layout_;
    int pos_ = 0;            ///< index of the next descriptor
    int data_left_ = 0;      ///< remaining uses of the current repeated data descriptor
    struct Group {
        int open;            ///< index of the group's Open descriptor
        int left;            ///< remaining repetitions
    };
    Group stack_[LAYOUT_MAX_DEPTH + 1]{};
    int depth_ = 0;
    int reversion_ = -1;     ///< Open index of the last outermost group entered, -1: layout start
    bool data_since_reversion_ = false;
    bool ended_ = false;
};

namespace writer_detail {
inline void put_one(RecordWriter& w, int v) { w.item(v); }
inline void put_one(RecordWriter& w, double v) { w.item(v); }
inline void put_one(RecordWriter& w, std::string_view v) { w.item(v); }
inline void put_one(RecordWriter& w, const char* v) { w.item(std::string_view(v)); }
inline void put_one(RecordWriter& w, std::span<const double> v) { w.items(v); }
inline void put_one(RecordWriter& w, std::span<const int> v) { w.items(v); }
}  // namespace writer_detail

/// One complete output statement.
template <typename... Items>
void write_record(TextSink& sink, const RecordLayout& layout, const Items&... items) {
    RecordWriter w(sink, layout);
    (writer_detail::put_one(w, items), ...);
    w.end();
}

}  // namespace quorvant
