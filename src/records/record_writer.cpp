/*
 * Renders one output statement: each item call asks next_data to walk the layout, performing
 * literals, X skips, slashes and group opens and closes until it reaches a data descriptor, then
 * formats the item under that descriptor, and advance_after_data uses up one of its repeats. When
 * the walk passes the layout's end with data seen since the last reversion point, the record ends
 * and the walk restarts at that point. The constructor starts the first record and end() writes
 * what stands before the next data descriptor, then ends the record. Items that find no data
 * descriptor are dropped.
 */
#include "records/record_writer.h"

#include <cstring>

#include "records/digits.h"

namespace quorvant {
namespace {

void put_field(TextSink& sink, const FieldText& text, int w) { sink.put(justify(text, w).view()); }

// Aw of a text item of length L: right-justified when w > L, else its first w characters.
void put_text(TextSink& sink, std::string_view text, int w) {
    const int length = static_cast<int>(text.size());
    // A width of 0 means the item's own length: "HELLO" under it writes 5 characters.
    if (w == 0) w = length;
    // Example: "AB" with w 5 writes three blanks then AB; "HELLO" with w 3 writes HEL.
    if (w > length) {
        for (int i = length; i < w; ++i) sink.put(" ");
        sink.put(text);
    } else {
        sink.put(text.substr(0, static_cast<std::size_t>(w)));
    }
}

// A number written under A: its bytes are its characters.
template <typename T>
void put_bytes(TextSink& sink, T value, int w) {
    char bytes[sizeof(T)];
    // The value's object bytes, in memory order, become the characters written.
    std::memcpy(bytes, &value, sizeof(T));
    put_text(sink, std::string_view(bytes, sizeof(T)), w);
}

}  // namespace

RecordWriter::RecordWriter(TextSink& sink, const RecordLayout& layout) : sink_(sink), layout_(layout) {
    sink_.start_record();
}

const Descriptor* RecordWriter::next_data() {
    for (;;) {
        // A repeated descriptor such as 3I5 is handed back for each of its three items without
        // walking further.
        if (data_left_ > 0) {
            if (ended_) return nullptr;
            return &layout_.d[static_cast<std::size_t>(pos_)];
        }
        if (pos_ >= layout_.count) {
            // The layout's final parenthesis.
            if (ended_) return nullptr;
            // An item remains but the part of the layout that would be
            // repeated holds no data descriptor: the item cannot be written.
            if (!data_since_reversion_) return nullptr;
            sink_.end_record();
            sink_.start_record();
            data_since_reversion_ = false;
            // Reversion restarts at the last outermost group with its count reset (repeat - 1
            // passes left), or at the layout start when no group was entered.
            if (reversion_ < 0) {
                pos_ = 0;
                depth_ = 0;
            } else {
                const Descriptor& open = layout_.d[static_cast<std::size_t>(reversion_)];
                stack_[0] = Group{reversion_, open.repeat - 1};
                depth_ = 1;
                pos_ = reversion_ + 1;
            }
            continue;
        }
        const Descriptor& x = layout_.d[static_cast<std::size_t>(pos_)];
        switch (x.kind) {
            case Desc::Literal:
                sink_.put(layout_.literal(x));
                ++pos_;
                break;
            case Desc::Skip:
                sink_.skip(x.repeat);
                ++pos_;
                break;
            case Desc::Slash:
                sink_.end_record();
                sink_.start_record();
                ++pos_;
                break;
            case Desc::Open:
                // Only outermost groups set the reversion point, and the most recent one wins.
                if (depth_ == 0) reversion_ = pos_;
                stack_[depth_++] = Group{pos_, x.repeat - 1};
                ++pos_;
                break;
            case Desc::Close: {
                Group& g = stack_[depth_ - 1];
                // A group 2(...) opens with 1 pass left: its first Close jumps back after the
                // Open, its second pops the group.
                if (g.left > 0) {
                    --g.left;
                    pos_ = g.open + 1;
                } else {
                    --depth_;
                    ++pos_;
                }
                break;
            }
            case Desc::Int:
            case Desc::Fixed:
            case Desc::Exp:
            case Desc::Text:
                // After end(), the walk stops before the next data descriptor: the literals before
                // it are written, the descriptor and what follows are not.
                if (ended_) return nullptr;
                data_left_ = x.repeat;
                data_since_reversion_ = true;
                return &x;
        }
    }
}

void RecordWriter::advance_after_data() {
    // The walk moves past a descriptor only once its repeat count is used up.
    if (--data_left_ == 0) ++pos_;
}

RecordWriter& RecordWriter::item(int value) {
    const Descriptor* x = next_data();
    if (x == nullptr) return *this;
    switch (x->kind) {
        case Desc::Int: put_field(sink_, format_int(value, x->width), x->width); break;
        case Desc::Fixed: put_field(sink_, format_fixed(value, x->width, x->digits), x->width); break;
        case Desc::Exp: put_field(sink_, format_exp(value, x->width, x->digits), x->width); break;
        default: put_bytes(sink_, value, x->width); break;
    }
    advance_after_data();
    return *this;
}

RecordWriter& RecordWriter::item(double value) {
    const Descriptor* x = next_data();
    if (x == nullptr) return *this;
    switch (x->kind) {
        case Desc::Int: put_field(sink_, format_int_of_real(value, x->width), x->width); break;
        case Desc::Fixed: put_field(sink_, format_fixed(value, x->width, x->digits), x->width); break;
        case Desc::Exp: put_field(sink_, format_exp(value, x->width, x->digits), x->width); break;
        default: put_bytes(sink_, value, x->width); break;
    }
    advance_after_data();
    return *this;
}

RecordWriter& RecordWriter::item(std::string_view text) {
    const Descriptor* x = next_data();
    if (x == nullptr) return *this;
    if (x->kind == Desc::Text) {
        put_text(sink_, text, x->width);
    } else {
        // Text under a numeric descriptor cannot be converted.
        FieldText bad;
        // A field marked overflow, so text under I, F or E is written as an overflowed field.
        bad.overflow = true;
        put_field(sink_, bad, x->width);
    }
    advance_after_data();
    return *this;
}

RecordWriter& RecordWriter::items(std::span<const double> values) {
    for (double v : values) item(v);
    return *this;
}

RecordWriter& RecordWriter::items(std::span<const int> values) {
    for (int v : values) item(v);
    return *this;
}

void RecordWriter::end() {
    // A second end() does nothing, so the record is never ended twice.
    if (ended_) return;
    ended_ = true;
    // One walk with ended_ set performs the literals, X and slashes that stand before the next
    // data descriptor or the layout's end.
    next_data();
    sink_.end_record();
}

}  // namespace quorvant
