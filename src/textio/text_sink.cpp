#include "textio/text_sink.h"

namespace quorvant {

TextSink::TextSink(std::FILE* file, Kind kind) : file_(file), kind_(kind) {}

bool TextSink::flush() {
    if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

void TextSink::emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (file_ == nullptr) {
        memory_.append(bytes);
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

void TextSink::free_form(std::string_view text) {
    if (is_console()) {
        emit("\n");
        emit(text);
    } else {
        emit(text);
        emit("\r\n");
    }
}

void TextSink::start_record() {
    column_ = 1;
    furthest_ = 0;
    base_ = 0;
}

void TextSink::put(std::string_view chars) {
    for (char c : chars) {
        place(column_, c);
        ++column_;
    }
}

void TextSink::place(int column, char c) {
    if (column <= base_) return;  // already handed on; columns never move left in practice
    if (column <= furthest_) {
        record_[static_cast<std::size_t>(column - base_ - 1)] = c;
        return;
    }
    // Blanks from X fill the gap only now that a character follows them.
    while (furthest_ < column) {
        if (furthest_ - base_ == RECORD_CAPACITY) spill();
        record_[static_cast<std::size_t>(furthest_ - base_)] = (furthest_ + 1 == column) ? c : ' ';
        ++furthest_;
    }
}

void TextSink::spill() {
    const auto n = static_cast<std::size_t>(furthest_ - base_);
    // On the console the carriage-control column is not shown: the new line
    // takes its place.
    if (base_ == 0 && is_console()) record_[0] = '\n';
    emit(std::string_view(record_.data(), n));
    base_ = furthest_;
}

void TextSink::end_record() {
    auto n = static_cast<std::size_t>(furthest_ - base_);
    if (is_console()) {
        if (base_ == 0) {
            if (n == 0) {
                emit("\n");  // a record with no character still starts a new line
            } else {
                record_[0] = '\n';
                emit(std::string_view(record_.data(), n));
            }
        } else {
            emit(std::string_view(record_.data(), n));
        }
    } else {
        record_[n] = '\r';
        record_[n + 1] = '\n';
        emit(std::string_view(record_.data(), n + 2));
    }
    start_record();
}

}  // namespace quorvant
