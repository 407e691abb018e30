#include "records/text_sink.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quorvant {

TextSink::TextSink(std::FILE* file, Kind kind) : file_(file), kind_(kind) {
    terminal_ = file_ != nullptr && kind_ == Kind::Console && isatty(fileno(file_)) != 0;
}

TextSink::~TextSink() { drain(); }

bool TextSink::flush() {
    drain();
    if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

void TextSink::drain() {
    if (file_ == nullptr || buffered_ == 0) return;
    hand_on(std::string_view(buffer_.data(), buffered_));
    buffered_ = 0;
}

void TextSink::hand_on(std::string_view bytes) {
    // A stream without a descriptor (in memory) never blocks: stdio it is.
    const int fd = interrupt_ == nullptr ? -1 : fileno(file_);
    if (fd < 0) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
        return;
    }
    // Past stdio (whose write loop resumes a write a signal cut short), after
    // whatever stdio still holds, so that the order of the bytes is kept.
    if (std::fflush(file_) != 0) failed_ = true;
    while (!bytes.empty()) {
        if (interrupt_->load() != 0) {
            failed_ = true;
            return;
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TextSink::show() {
    if (terminal_) flush();
}

void TextSink::emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (file_ == nullptr) {
        memory_.append(bytes);
        return;
    }
    if (bytes.size() > buffer_.size() - buffered_) {
        drain();
        if (bytes.size() >= buffer_.size()) {
            hand_on(bytes);
            return;
        }
    }
    std::memcpy(buffer_.data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
}

void TextSink::free_form(std::string_view text) {
    if (is_console()) {
        emit("\n");
        emit(text);
    } else {
        emit(text);
        emit("\r\n");
    }
    show();
}

void TextSink::start_record() {
    column_ = 1;
    furthest_ = 0;
    base_ = 0;
}

void TextSink::put(std::string_view chars) {
    const int n = static_cast<int>(chars.size());
    if (n > 0 && column_ > furthest_ && column_ - 1 - base_ + n <= RECORD_CAPACITY) {
        // The common case: the characters extend the record and fit in the
        // buffer. The gap left by X fills with blanks now that text follows.
        const int gap = furthest_ - base_;
        const int at = column_ - 1 - base_;
        std::memset(record_.data() + gap, ' ', static_cast<std::size_t>(at - gap));
        std::memcpy(record_.data() + at, chars.data(), chars.size());
        column_ += n;
        furthest_ = column_ - 1;
        return;
    }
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
    show();
}

}  // namespace quorvant
