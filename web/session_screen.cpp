#include "web/session_screen.hpp"

#include "terminal/utf8.hpp"
#include "web/json.hpp"

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kvizor::web {
namespace {

// xterm's colours beyond the sixteen: the 6 x 6 x 6 cube and the greys.
std::array<std::uint32_t, 256> StartingPalette()
{
    std::array<std::uint32_t, 256> palette{};
    std::copy(kPageTheme.begin(), kPageTheme.end(), palette.begin());
    static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i) {
        const auto level = [](int v) { return static_cast<std::uint32_t>(kLevels[v]); };
        palette[static_cast<std::size_t>(16 + i)] = level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
    }
    for (int i = 0; i < 24; ++i) {
        const auto grey = static_cast<std::uint32_t>(8 + 10 * i);
        palette[static_cast<std::size_t>(232 + i)] = grey << 16 | grey << 8 | grey;
    }
    return palette;
}

std::vector<std::string_view> SplitSemicolons(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto semicolon = text.find(';');
        parts.push_back(text.substr(0, semicolon));
        if (semicolon == std::string_view::npos) return parts;
        text.remove_prefix(semicolon + 1);
    }
}

std::optional<int> Number(std::string_view text, int below)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value >= below)
        return std::nullopt;
    return value;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "rgb:R/G/B" with 1 to 4 hex digits a part, or "#RRGGBB": the forms the programs send.
std::optional<std::uint32_t> ParseColour(std::string_view text)
{
    if (text.size() == 7 && text[0] == '#') {
        std::uint32_t value = 0;
        for (const char c : text.substr(1)) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        return value;
    }
    if (!text.starts_with("rgb:")) return std::nullopt;
    const auto parts = SplitSemicolons(text.substr(4));  // no ';' inside: one part
    std::string_view rest = parts[0];
    std::uint32_t value = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const auto slash = rest.find('/');
        const std::string_view digits = rest.substr(0, slash);
        if (digits.empty() || digits.size() > 4 || (channel < 2) == (slash == std::string_view::npos))
            return std::nullopt;
        unsigned scaled = 0;
        for (const char c : digits) {
            const int digit = HexDigit(c);
            if (digit < 0) return std::nullopt;
            scaled = scaled << 4 | static_cast<unsigned>(digit);
        }
        const unsigned max = (1u << (4 * digits.size())) - 1;
        value = value << 8 | (scaled * 255 + max / 2) / max;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return value;
}

void AppendColourCode(std::string& sgr, const VTermColor& colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return;
    const int base = foreground ? 30 : 40;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        const int index = colour.indexed.idx;
        if (index < 8) sgr += ';' + std::to_string(base + index);
        else if (index < 16) sgr += ';' + std::to_string(base + 60 + index - 8);
        else sgr += ';' + std::to_string(base + 8) + ";5;" + std::to_string(index);
    } else {
        sgr += ';' + std::to_string(base + 8) + ";2;" + std::to_string(colour.rgb.red) + ';' +
               std::to_string(colour.rgb.green) + ';' + std::to_string(colour.rgb.blue);
    }
}

struct Pen {
    bool bold = false, italic = false, blink = false, reverse = false, strike = false;
    int underline = 0;
    VTermColor fg{}, bg{};
};

bool SameColour(const VTermColor& a, const VTermColor& b)
{
    if (a.type != b.type) return false;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool SamePen(const Pen& a, const Pen& b)
{
    return a.bold == b.bold && a.italic == b.italic && a.blink == b.blink && a.reverse == b.reverse &&
           a.strike == b.strike && a.underline == b.underline && SameColour(a.fg, b.fg) && SameColour(a.bg, b.bg);
}

// The attributes, then the colours: each part within the 16 parameters every terminal
// holds (libvterm among them).
std::string Sgr(const Pen& pen)
{
    std::string sgr = "\x1b[0";
    if (pen.bold) sgr += ";1";
    if (pen.italic) sgr += ";3";
    if (pen.underline) sgr += ";4";
    if (pen.blink) sgr += ";5";
    if (pen.reverse) sgr += ";7";
    if (pen.strike) sgr += ";9";
    std::string colours;
    AppendColourCode(colours, pen.fg, true);
    AppendColourCode(colours, pen.bg, false);
    if (colours.empty()) return sgr + 'm';
    if (colours.find(";2;") == std::string::npos) return sgr + colours + 'm';
    return sgr + "m\x1b[" + colours.substr(1) + 'm';
}

Pen PenOf(const VTermScreenCell& cell)
{
    return {.bold = cell.attrs.bold != 0,
            .italic = cell.attrs.italic != 0,
            .blink = cell.attrs.blink != 0,
            .reverse = cell.attrs.reverse != 0,
            .strike = cell.attrs.strike != 0,
            .underline = static_cast<int>(cell.attrs.underline),
            .fg = cell.fg,
            .bg = cell.bg};
}

constexpr auto kRightHalf = static_cast<std::uint32_t>(-1);  // libvterm's mark of a wide character's right half

// How many columns libvterm gives the character, 0 for one it joins to the one before,
// asked of a scratch screen and remembered: its own table is not exported, and a screen
// cell's width says only whether the next cell is marked as a right half.
int Columns(std::uint32_t c)
{
    if (c < 0x300) return 1;  // nothing below the combining marks is wide or joins
    static std::unordered_map<std::uint32_t, int> known;
    if (const auto found = known.find(c); found != known.end()) return found->second;
    if (known.size() >= 4096) known.clear();  // a stream of every code point keeps it small
    // A new one each time: nothing of one character's reading is left for the next.
    VTerm* const scratch = vterm_new(1, 4);
    vterm_set_utf8(scratch, 1);
    vterm_screen_reset(vterm_obtain_screen(scratch), 1);
    std::string text = "x";
    utf8::Append(text, c);
    vterm_input_write(scratch, text.data(), text.size());
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(scratch), &cursor);
    vterm_free(scratch);
    return known[c] = cursor.col - 1;
}

bool TakesTwoColumns(std::uint32_t c) { return Columns(c) == 2; }

// A control's code point, C0, DEL or C1: libvterm reads its UTF-8 as the control, not
// as a character.
bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A cell's text as the replay writes it. A control in a cell would be written again as
// the control, moving what follows, so it is written as a blank. libvterm put one there
// when a control came between the bytes of its UTF-8 (C2, TAB, 80 printed U+0080); the
// guard now makes such a byte A0 first, and this stays as the replay's own defence. A
// mark that joins the character before it, alone in its cell, is written on a blank, or
// it would join the cell before.
void AppendCellText(std::string& out, const VTermScreenCell& cell)
{
    if (cell.chars[0] == 0 || IsControl(cell.chars[0])) {
        out += ' ';
        return;
    }
    if (Columns(cell.chars[0]) == 0) out += ' ';
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        if (!IsControl(cell.chars[i])) utf8::Append(out, cell.chars[i]);
}

// The cell at pos as a terminal can draw it again. Half a wide character whose other
// half was written over is one no sequence of bytes draws: it is taken as a blank in its
// pen, and the character written over its other half as the narrow one it is.
VTermScreenCell CellAt(const VTermScreen* screen, VTermPos pos, int cols)
{
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, pos, &cell);
    VTermScreenCell other{};
    if (cell.chars[0] == kRightHalf) {
        if (pos.col > 0) vterm_screen_get_cell(screen, VTermPos{pos.row, pos.col - 1}, &other);
        if (!TakesTwoColumns(other.chars[0])) cell.chars[0] = 0;  // its left half written over
    } else if (TakesTwoColumns(cell.chars[0])) {
        if (pos.col + 1 < cols) vterm_screen_get_cell(screen, VTermPos{pos.row, pos.col + 1}, &other);
        if (other.chars[0] != kRightHalf) cell.chars[0] = 0;  // its right half written over
    }
    if (!TakesTwoColumns(cell.chars[0])) cell.width = 1;
    return cell;
}

std::string Hex(std::uint32_t rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
    return text;
}

}  // namespace

struct SessionScreen::Callbacks {
    static void Output(const char* bytes, std::size_t length, void* user)
    {
        auto* self = static_cast<SessionScreen*>(user);
        if (self->answers_ != nullptr) self->answers_->append(bytes, length);
    }
    static int Damage(VTermRect rect, void* user)
    {
        static_cast<SessionScreen*>(user)->Changed(rect.start_row, rect.end_row);
        return 1;
    }
    static int MoveCursor(VTermPos, VTermPos, int visible, void* user)
    {
        auto* self = static_cast<SessionScreen*>(user);
        self->cursorVisible_ = visible != 0;
        ++self->version_;
        return 1;
    }
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user)
    {
        auto* self = static_cast<SessionScreen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) {
            self->altScreen_ = value->boolean != 0;
            self->Changed(0, self->rows_);
        }
        ++self->version_;
        return 1;  // 0 would make libvterm refuse the change
    }
    static int Osc(const char* command, std::size_t length, void* user)
    {
        static_cast<SessionScreen*>(user)->Osc(std::string_view(command, length));
        return 1;
    }
};

SessionScreen::SessionScreen(int cols, int rows)
    : cols_(std::clamp(cols, 1, kMaxRows)), rows_(std::clamp(rows, 1, kMaxRows)), palette_(StartingPalette()),
      lineVersions_(static_cast<std::size_t>(rows_), 0)
{
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    static const VTermScreenCallbacks kScreenCallbacks = {
        .damage = &Callbacks::Damage,
        .moverect = nullptr,
        .movecursor = &Callbacks::MoveCursor,
        .settermprop = &Callbacks::SetTermProp,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    static const VTermParserCallbacks kFallbacks = {
        .text = nullptr,
        .control = nullptr,
        .escape = nullptr,
        .csi = nullptr,
        .osc = &Callbacks::Osc,
        .dcs = nullptr,
        .resize = nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    SaveHome();
}

// libvterm 0.1.4 leaves the saved cursor undefined after a reset: a restore (ESC 8)
// before any save put the cursor at column -1 and the pen black on black. A terminal
// restores home and the default pen; saving them at each reset gives that.
void SessionScreen::SaveHome() { vterm_input_write(vt_, "\x1b" "7", 2); }

SessionScreen::~SessionScreen() { vterm_free(vt_); }

void SessionScreen::Write(std::string_view bytes, std::string& answers)
{
    if (bytes.empty()) return;
    answers_ = &answers;
    // What was held back has been read already: libvterm gets it now, the guard goes on
    // after it.
    std::string guarded = std::move(held_);
    held_.clear();
    std::size_t written = 0;
    std::size_t scanned = guarded.size();
    stringStart_ = 0;
    guarded += bytes;
    // A full reset gives the palette back once libvterm has taken all before it.
    for (std::size_t reset; (reset = Guard(guarded, scanned)) != std::string::npos; written = scanned = reset) {
        vterm_input_write(vt_, guarded.data() + written, reset - written);
        SaveHome();
        palette_ = StartingPalette();
        Changed(0, rows_);
    }
    std::size_t end = guarded.size();
    constexpr std::size_t kLongestHeld = 8192;
    if ((scan_ == Scan::String || scan_ == Scan::StringEscape) && end - stringStart_ <= kLongestHeld &&
        stringStart_ >= written) {
        held_ = guarded.substr(stringStart_);
        end = stringStart_;
    }
    vterm_input_write(vt_, guarded.data() + written, end - written);
    answers_ = nullptr;
}

void SessionScreen::Resize(int cols, int rows)
{
    cols_ = std::clamp(cols, 1, kMaxRows);
    rows_ = std::clamp(rows, 1, kMaxRows);
    vterm_set_size(vt_, rows_, cols_);
    lineVersions_.assign(static_cast<std::size_t>(rows_), 0);
    Changed(0, rows_);
}

void SessionScreen::Changed(int fromRow, int toRow)
{
    ++version_;
    for (int row = std::max(0, fromRow); row < std::min(toRow, rows_); ++row)
        lineVersions_[static_cast<std::size_t>(row)] = version_;
}

// OSC 4 ("4;n;colour;n;colour..." sets, "4;n;?" asks) and OSC 104 ("104" or
// "104;n;n..." gives entries back); other OSCs (the tones among them) mean nothing here.
void SessionScreen::Osc(std::string_view command)
{
    const auto parts = SplitSemicolons(command);
    if (parts[0] == "4") {
        for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
            const auto index = Number(parts[i], 256);
            if (!index) return;
            auto& entry = palette_[static_cast<std::size_t>(*index)];
            if (parts[i + 1] == "?") {
                if (answers_ == nullptr) continue;
                char answer[48];
                const auto scaled = [&](int shift) { return ((entry >> shift) & 0xFF) * 0x101; };
                std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%04x/%04x/%04x\x1b\\", *index, scaled(16),
                              scaled(8), scaled(0));
                *answers_ += answer;
            } else if (const auto colour = ParseColour(parts[i + 1])) {
                entry = *colour;
                Changed(0, rows_);
            }
        }
    } else if (parts[0] == "104") {
        static const auto kStarting = StartingPalette();
        if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) palette_ = kStarting;
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (const auto index = Number(parts[i], 256))
                palette_[static_cast<std::size_t>(*index)] = kStarting[static_cast<std::size_t>(*index)];
        Changed(0, rows_);
    }
}

// What libvterm is not left to: autowrap, the one private mode the replay needs that it
// does not tell (the programs keep it off while they run); a full reset (ESC c), after
// which the palette is given back; and two faults of libvterm 0.1.4's. It repeats REP
// (CSI n b) for ever when no character came before it: such a sequence is made one it
// ignores; given more than 16 parameters it writes past its array of them: those
// beyond are left out. And a string (OSC, DCS) torn between two writes reaches its callback cut
// (without its first part), or, torn in its ending ST, with a length of -1: a string
// not yet ended waits whole for the next write. Reads the control sequences across
// writes; gives the length up to the end of a full reset, having read no further, or npos.
std::size_t SessionScreen::Guard(std::string& bytes, std::size_t from)
{
    constexpr std::size_t kLongest = 48;
    constexpr long kMostParameters = 16;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool cancel = c == '\x18' || c == '\x1a';  // CAN and SUB cut any sequence short
        // A byte above 7F inside an escape or a control sequence, or between a string's
        // ESC and its backslash, is no part of them. libvterm 0.1.4 reads it as UTF-8 with
        // whatever character was waiting before the ESC, and an erase that follows then
        // writes through a null pointer (C2 ESC [ CA 92 ESC [ J stopped the server): it
        // is left out, and the string's ESC still waits for its backslash.
        if ((scan_ == Scan::Escape || scan_ == Scan::Csi || scan_ == Scan::StringEscape) &&
            static_cast<unsigned char>(c) >= 0x80) {
            bytes.erase(i--, 1);
            continue;
        }
        // A character begun and not ended when text goes on, a control or an ESC comes, is
        // ended here with the least second bytes that make a printable one (C2 with A0): so
        // nothing waits in libvterm's reading of UTF-8 across what follows, where it has
        // taken the bytes that came next for a C1 control a column wide backwards (a
        // crash in insert mode, as below).
        if (utf8Need_ > 0 && scan_ == Scan::Ground && static_cast<unsigned char>(c) < 0x80) {
            std::string end;
            if (utf8First_) {
                end += utf8Lead_ == 0xC2 ? '\xA0' : utf8Lead_ == 0xE0 ? '\xA0' : utf8Lead_ == 0xF0 ? '\x90' : '\x80';
                --utf8Need_;
            }
            end.append(static_cast<std::size_t>(utf8Need_), '\x80');
            bytes.insert(i, end);
            i += end.size();
            utf8Need_ = 0;
            utf8First_ = false;
        }
        // libvterm decodes UTF-8 across controls, sequences and writes, and takes more
        // than UTF-8: five- and six-byte forms, code points past U+10FFFF, and a C1
        // control in UTF-8 (C2 80 to C2 9F) as a character a column wide backwards. At
        // the first column that puts the cursor before the line, and what comes next is
        // written outside it (in insert mode, moved by a length that wraps round). So
        // the bytes above 7F are read here as libvterm reads them, and each that would
        // not be part of a valid character is made FF, which libvterm shows as U+FFFD
        // leaving the character it is in waiting; the second byte of a C1 control is
        // made A0, a no-break space.
        if (const auto b = static_cast<unsigned char>(c); b >= 0x80) {
            if (b >= 0xC2 && b <= 0xF4) {
                utf8Lead_ = b;
                utf8Need_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
                utf8First_ = true;
            } else if (utf8Need_ > 0 && b <= 0xBF) {
                unsigned low = 0x80, high = 0xBF;
                if (utf8First_) {
                    if (utf8Lead_ == 0xE0) low = 0xA0;  // no overlong forms
                    if (utf8Lead_ == 0xF0) low = 0x90;
                    if (utf8Lead_ == 0xED) high = 0x9F;  // no surrogates
                    if (utf8Lead_ == 0xF4) high = 0x8F;  // nothing past U+10FFFF
                }
                if (utf8First_ && utf8Lead_ == 0xC2 && b < 0xA0) {
                    bytes[i] = '\xA0';
                    low = 0x80;
                }
                if (b >= low && b <= high) {
                    --utf8Need_;
                    utf8First_ = false;
                } else {
                    bytes[i] = '\xFF';
                }
            } else {
                bytes[i] = '\xFF';
            }
        }
        switch (scan_) {
        case Scan::Ground:
            if (c == '\x1b') scan_ = Scan::Escape;
            break;
        case Scan::Escape:
            if (c == '[') {
                scan_ = Scan::Csi;
                sequence_.clear();
            } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                scan_ = Scan::String;
                stringStart_ = i > 0 ? i - 1 : 0;  // its ESC, unless that went with the last write
            } else if (c == 'c') {
                scan_ = Scan::Ground;
                autowrap_ = true;
                return i + 1;
            } else if (cancel || (c >= 0x30 && c < 0x7F)) {
                scan_ = Scan::Ground;
            }
            // libvterm passes over controls and bytes above 0x7F here, and may take a '['
            // after intermediates (ESC ( [) as a CSI's: the escape goes on.
            break;
        case Scan::Csi:
            if (c == '\x1b') {
                scan_ = Scan::Escape;
            } else if (cancel) {
                scan_ = Scan::Ground;
            } else if (c >= 0x20 && c <= 0x3F) {
                // libvterm 0.1.4 writes past its array of parameters given too many:
                // those beyond a dozen, and a sequence beyond kLongest, are left out.
                const bool separator = c == ';' || c == ':';
                if (sequence_.size() >= kLongest ||
                    (separator && std::count_if(sequence_.begin(), sequence_.end(), [](char k) {
                                      return k == ';' || k == ':';
                                  }) >= kMostParameters - 1)) {
                    bytes.erase(i--, 1);
                    break;
                }
                sequence_ += c;
            } else if (c >= 0x40 && c <= 0x7E) {
                const std::string_view body = sequence_;
                if ((c == 'h' || c == 'l') && body.starts_with('?')) {
                    for (const auto parameter : SplitSemicolons(body.substr(1)))
                        if (parameter == "7") autowrap_ = c == 'h';
                } else if (c == 'b' && body.find_first_not_of("0123456789:;") == std::string_view::npos) {
                    bytes[i] = 'z';
                }
                scan_ = Scan::Ground;
            }
            break;
        case Scan::String:
            if (c == '\x07' || cancel) scan_ = Scan::Ground;
            else if (c == '\x1b') scan_ = Scan::StringEscape;
            break;
        case Scan::StringEscape:
            // ST, or another sequence after the string cut short.
            scan_ = c == '\\' ? Scan::Ground : Scan::Escape;
            if (c != '\\') --i;
            break;
        }
    }
    return std::string::npos;
}

std::string SessionScreen::Replay() const
{
    // A full reset (modes, both screens), then every colour the cells may use: a page
    // need not take the reset as giving its palette back.
    std::string out = "\x1b"
                      "c\x1b]104\x1b\\";
    static const auto kStarting = StartingPalette();
    for (int entry = 0; entry < 256; ++entry) {
        const auto e = static_cast<std::size_t>(entry);
        if (entry >= 16 && palette_[e] == kStarting[e]) continue;
        char sequence[40];
        std::snprintf(sequence, sizeof sequence, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\", entry, palette_[e] >> 16 & 0xFF,
                      palette_[e] >> 8 & 0xFF, palette_[e] & 0xFF);
        out += sequence;
    }
    // Said outright, not left to the reset: not every terminal's reset leaves the
    // alternate screen or shows the cursor.
    out += altScreen_ ? "\x1b[?1049h" : "\x1b[?1049l";
    out += "\x1b[?7l";  // so that the bottom row's last cell scrolls nothing
    Pen drawn;
    bool penKnown = false;
    for (int row = 0; row < rows_; ++row) {
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int col = 0; col < cols_; ++col) {
            const VTermScreenCell cell = CellAt(screen_, VTermPos{row, col}, cols_);
            if (cell.chars[0] == kRightHalf) continue;
            const Pen pen = PenOf(cell);
            if (!penKnown || !SamePen(pen, drawn)) {
                out += Sgr(pen);
                drawn = pen;
                penKnown = true;
            }
            AppendCellText(out, cell);
            if (cell.width > 1) col += cell.width - 1;
        }
    }
    if (autowrap_) out += "\x1b[?7h";
    out += cursorVisible_ ? "\x1b[?25h" : "\x1b[?25l";

    Pen pen;
    VTermValue value{};
    const auto flag = [&](VTermAttr attr) {
        vterm_state_get_penattr(state_, attr, &value);
        return value.boolean != 0;
    };
    pen.bold = flag(VTERM_ATTR_BOLD);
    pen.italic = flag(VTERM_ATTR_ITALIC);
    pen.blink = flag(VTERM_ATTR_BLINK);
    pen.reverse = flag(VTERM_ATTR_REVERSE);
    pen.strike = flag(VTERM_ATTR_STRIKE);
    vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &value);
    pen.underline = value.number;
    vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
    pen.fg = value.color;
    vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
    pen.bg = value.color;
    out += Sgr(pen);

    VTermPos cursor{};
    vterm_state_get_cursorpos(state_, &cursor);
    out += "\x1b[" + std::to_string(cursor.row + 1) + ';' + std::to_string(cursor.col + 1) + 'H';
    return out;
}

std::string SessionScreen::LineJson(int row) const
{
    const auto rgb = [this](const VTermColor& colour, bool foreground) -> std::uint32_t {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
            return foreground ? kPageForeground : kPageBackground;
        if (VTERM_COLOR_IS_INDEXED(&colour)) return palette_[colour.indexed.idx];
        return static_cast<std::uint32_t>(colour.rgb.red) << 16 | static_cast<std::uint32_t>(colour.rgb.green) << 8 |
               colour.rgb.blue;
    };
    std::string out = "[";
    std::string text;
    std::uint32_t runFg = 0, runBg = 0;
    const auto flush = [&] {
        if (text.empty()) return;
        if (out.size() > 1) out += ',';
        out += '[' + JsonString(text) + ",\"" + Hex(runFg) + "\",\"" + Hex(runBg) + "\"]";
        text.clear();
    };
    for (int col = 0; col < cols_; ++col) {
        const VTermScreenCell cell = CellAt(screen_, VTermPos{row, col}, cols_);
        if (cell.chars[0] == kRightHalf) continue;
        std::uint32_t fg = rgb(cell.fg, true);
        std::uint32_t bg = rgb(cell.bg, false);
        if (cell.attrs.reverse) std::swap(fg, bg);
        if (!text.empty() && (fg != runFg || bg != runBg)) flush();
        runFg = fg;
        runBg = bg;
        AppendCellText(text, cell);
    }
    flush();
    return out + ']';
}

std::string SessionScreen::CursorJson() const
{
    VTermPos cursor{};
    vterm_state_get_cursorpos(state_, &cursor);
    return '[' + std::to_string(cursor.row) + ',' + std::to_string(cursorVisible_ ? cursor.col : -1) + ']';
}

std::string SessionScreen::SnapshotJson() const
{
    std::string out = "{\"cols\":" + std::to_string(cols_) + ",\"rows\":" + std::to_string(rows_) +
                      ",\"cursor\":" + CursorJson() + ",\"lines\":[";
    for (int row = 0; row < rows_; ++row) {
        if (row > 0) out += ',';
        out += LineJson(row);
    }
    return out + "]}";
}

}  // namespace kvizor::web
