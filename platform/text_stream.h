// A text stream of the C library as the utility library's file layer uses it
// (Windows text mode): byte and character reads with CR LF read as LF, writes
// with LF written as CR LF, 64-bit size and seeks.
//   ReadText  - "rt, ccs=UNICODE": a UTF-8 or FF FE mark says UTF-8 or UTF-16LE;
//               no mark reads 8-bit text (Windows-1252), as plat::TextReader does;
//   ReadBytes - "rt": bytes, for readers that widen them themselves;
//   WriteUtf16 - "wt, ccs=UNICODE": UTF-16LE after the mark FF FE;
//   WriteAnsi  - "wt": 8-bit text (Windows-1252).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>

#include "platform/text.h"

namespace plat {

class TextStream {
public:
    enum class Mode { ReadText, ReadBytes, WriteUtf16, WriteAnsi };

    TextStream() = default;
    ~TextStream();
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    bool open(const wchar_t* path, Mode mode);
    // False when a write, the flush or the close failed (or it was not open).
    bool close();
    bool isOpen() const { return file_ != nullptr; }

    // The next byte (CR LF as LF), or -1 at the end.
    int getByte();
    // The next character (CR LF as LF), or WEOF at the end.
    wint_t getChar();
    bool write(std::wstring_view text);

    int64_t size();
    // Absolute byte offset; a seek to 0 skips the byte-order mark again.
    bool seek(int64_t offset);
    void rewind();

private:
    int rawByte();
    void unread(int byte);
    wint_t decodeChar();

    FILE* file_ = nullptr;
    Mode mode_ = Mode::ReadText;
    TextEncoding encoding_ = TextEncoding::Ansi;
    size_t markLength_ = 0;
    int pushed_[4] = {};
    int pushedCount_ = 0;
    wint_t pending_ = WEOF;  // the character read after a lone CR
    bool failed_ = false;
};

}  // namespace plat
