/*
 * Reads and writes text files through a C FILE opened in binary mode, doing the encoding and
 * line-end conversion itself. Reads climb in layers: rawByte takes pushed-back bytes before the
 * file's, decodeChar builds one character from them in the encoding chosen by open, and getByte
 * and getChar fold CR LF into LF on top. Writes are encoded whole and handed to the FILE. Errors
 * collect in failed_, which lasts until the next open and is reported by write and close.
 */
#include "platform/text_stream.h"

#include <string>
#include <sys/stat.h>

#include "platform/files.h"

namespace plat {

TextStream::~TextStream() { close(); }

bool TextStream::open(const wchar_t* path, Mode mode) {
    close();
    mode_ = mode;
    failed_ = false;
    const bool writing = mode == Mode::WriteUtf16 || mode == Mode::WriteAnsi;
    file_ = openFile(path, writing ? "wb" : "rb");
    if (!file_) return false;
    encoding_ = mode == Mode::WriteUtf16 ? TextEncoding::Utf16le : TextEncoding::Ansi;
    markLength_ = 0;
    if (mode == Mode::WriteUtf16) {
        // A mark that cannot be written does not fail open; the error shows in the results of
        // write and close.
        if (fwrite("\xFF\xFE", 1, 2, file_) != 2) failed_ = true;
    } else if (mode == Mode::ReadText) {
        char head[3] = {};
        const size_t n = fread(head, 1, sizeof head, file_);
        encoding_ = detectByteOrderMark(std::string_view(head, n), &markLength_);
        // Up to three bytes were consumed looking for a mark, so the position goes back to the
        // first byte of text, which is 0 when there is no mark.
        seek64(file_, int64_t(markLength_), SEEK_SET);
    }
    return true;
}

bool TextStream::close() {
    if (!file_) return false;
    // Buffered output may fail only when it reaches the disk, so the flush and the close are both
    // checked before success is reported.
    if (fflush(file_) != 0 || ferror(file_)) failed_ = true;
    if (fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    pushedCount_ = 0;
    pending_ = WEOF;
    return !failed_;
}

int TextStream::rawByte() {
    if (pushedCount_ > 0) return pushed_[--pushedCount_];
    if (!file_) return -1;
    const int c = getc(file_);
    return c == EOF ? -1 : c;
}

void TextStream::unread(int byte) {
    // The end marker -1 is ignored, so callers can hand back whatever rawByte gave them. The bytes
    // form a stack: the last one pushed is read first.
    if (byte >= 0 && pushedCount_ < 4) pushed_[pushedCount_++] = byte;
}

int TextStream::getByte() {
    const int c = rawByte();
    if (c == '\r') {
        const int next = rawByte();
        if (next == '\n') return '\n';
        // A second CR must go back unjudged, so that CR CR LF reads as a CR followed by one LF.
        unread(next);
    }
    return c;
}

wint_t TextStream::decodeChar() {
    const int b0 = rawByte();
    if (b0 < 0) return WEOF;
    switch (encoding_) {
        case TextEncoding::Ansi:
            return wideFromAnsiChar(static_cast<unsigned char>(b0));
        case TextEncoding::Utf16le: {
            const int b1 = rawByte();
            if (b1 < 0) return WEOF;
            const char32_t unit = char32_t(b0 | (b1 << 8));
            if (unit < 0xD800 || unit > 0xDFFF) return wint_t(unit);
            if (unit > 0xDBFF) return 0xFFFD;
            const int c0 = rawByte(), c1 = c0 < 0 ? -1 : rawByte();
            const char32_t low = c1 < 0 ? 0 : char32_t(c0 | (c1 << 8));
            if (low < 0xDC00 || low > 0xDFFF) {  // not a low half: leave it for the next read
                // Pushed in reverse so that c0 is read first again. If the file ended after c0,
                // only c0 goes back, and the next read ends on that half unit.
                unread(c1);
                unread(c0);
                return 0xFFFD;
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return wint_t(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
        case TextEncoding::Utf8: {
            // The lead byte sets how many bytes to gather. A stray continuation byte (80 to BF)
            // counts as 1 and is left to decodeUtf8Char to replace.
            const int length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
            std::string bytes(1, char(b0));
            while (int(bytes.size()) < length) {
                const int next = rawByte();
                if (next < 0) break;
                if ((next & 0xC0) != 0x80) {
                    // This byte starts another character: E2 82 followed by 'z' yields one U+FFFD,
                    // and 'z' is still there for the next call.
                    unread(next);
                    break;
                }
                bytes += char(next);
            }
            char32_t c;
            decodeUtf8Char(bytes, 0, &c);
            return wint_t(c);
        }
    }
    return WEOF;
}

// Folds line ends on decoded characters, not bytes, so it works alike for all three encodings. The
// held character passes through the same CR test, which lets CR CR LF come out as CR, LF.
wint_t TextStream::getChar() {
    wint_t c = pending_;
    pending_ = WEOF;
    if (c == WEOF) c = decodeChar();
    if (c == L'\r') {
        const wint_t next = decodeChar();
        if (next == L'\n') return L'\n';
        pending_ = next;  // a lone CR stays; the character after it comes next
    }
    return c;
}

bool TextStream::write(std::wstring_view text) {
    if (!file_) return false;
    const std::string bytes = encodeTextCrLf(text, encoding_);
    if (fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    return !failed_;
}

int64_t TextStream::size() {
    if (!file_) return 0;
    // Output still in the FILE's buffer is not yet part of the size that fstat reports.
    fflush(file_);
    struct stat st {};
    return fstat(fileno(file_), &st) == 0 ? int64_t(st.st_size) : 0;
}

bool TextStream::seek(int64_t offset) {
    if (!file_) return false;
    // Bytes and the character read ahead belong to the old position and would otherwise come out
    // first after the seek.
    pushedCount_ = 0;
    pending_ = WEOF;
    const bool reading = mode_ == Mode::ReadText || mode_ == Mode::ReadBytes;
    if (reading && offset < int64_t(markLength_)) offset = int64_t(markLength_);
    return seek64(file_, offset, SEEK_SET) == 0;
}

void TextStream::rewind() {
    if (!file_) return;
    seek(0);
    clearerr(file_);
}

}  // namespace plat
