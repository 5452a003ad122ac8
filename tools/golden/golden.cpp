#include "tools/golden/golden.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/format/layout.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/pack_archive.h"
#include "assets/asset_archive.h"
#include "engine/computer.h"
#include "engine/game_state.h"
#include "engine/perft.h"
#include "engine/rules.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int PERFT_DEPTH = 8;
constexpr int PLAYOUTS = 6;              // random games the positions are taken from
constexpr int SNAPSHOT_EVERY = 7;        // plies between two positions of a game
constexpr int RAND_SEEDS_PER_CHOICE = 2;

// The numbers of a 32-bit linear congruential generator, its top 16 bits
// (the low bits of such a generator repeat too soon): the same everywhere,
// unlike std::rand.
struct Lcg {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    }
};

// FNV-1a, 64 bits.
struct Fnv {
    uint64_t hash = 0xCBF29CE484222325u;
    void add(const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001B3u;
    }
    void add(const Bytes& bytes) { add(bytes.data(), bytes.size()); }
    void add(const std::string& text) { add(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    void add_u32(uint32_t v)
    {
        const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        add(le, 4);
    }
};

std::string hex64(uint64_t v)
{
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[static_cast<size_t>(i)] = "0123456789abcdef"[v & 15];
    return s;
}

std::string two_digits(int n)
{
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string size_and_digest(const Bytes& bytes)
{
    Fnv f;
    f.add(bytes);
    return std::to_string(bytes.size()) + " " + hex64(f.hash);
}

// ---- the computer player ----------------------------------------------------

// The scripted source of the computer's random numbers.
Lcg scripted;
uint32_t scripted_draws = 0;

int scripted_rand()
{
    ++scripted_draws;
    return static_cast<int>(scripted.next());
}

// A position as text: the rows top first, x from the left ('.', 'B', 'W'),
// then the player to move.
std::string describe(const GameState& g)
{
    std::string s;
    for (int y = 0; y < BOARD_SIZE; ++y) {
        if (y > 0)
            s += '/';
        for (int x = 0; x < BOARD_SIZE; ++x)
            s += ".BW"[g.board[x][y]];
    }
    return s + (g.current_player == BLACK ? " black" : " white") + " to move";
}

std::vector<std::pair<int, int>> legal_cells(int player)
{
    std::vector<std::pair<int, int>> cells;
    for (int x = 0; x < BOARD_SIZE; ++x)
        for (int y = 0; y < BOARD_SIZE; ++y)
            if (is_legal_move(x, y, player))
                cells.push_back({x, y});
    return cells;
}

// A position from its rows, top first, x from the left ('.', 'B', 'W').
GameState from_rows(const char* rows, int player)
{
    GameState g = game;
    g.black_count = 0;
    g.white_count = 0;
    for (int y = 0; y < BOARD_SIZE; ++y)
        for (int x = 0; x < BOARD_SIZE; ++x) {
            const char c = rows[y * BOARD_SIZE + x];
            g.board[x][y] = c == 'B' ? BLACK : c == 'W' ? WHITE : EMPTY;
            g.black_count += c == 'B';
            g.white_count += c == 'W';
        }
    g.current_player = player;
    return g;
}

// The positions: two drawn by hand, then every few plies of random games
// where the side to move has a legal cell.
std::vector<GameState> positions()
{
    std::vector<GameState> all;
    // After black's (3,2): level 3 scores three centre cells alike.
    all.push_back(from_rows("........"
                            "........"
                            "...B...."
                            "...BB..."
                            "...BW..."
                            "........"
                            "........"
                            "........",
                            WHITE));
    // Only (1,2), a cell level 3 does not score, is legal: level 3 draws one.
    all.push_back(from_rows("........"
                            "........"
                            "........"
                            "..B....."
                            "...W...."
                            "........"
                            "........"
                            "........",
                            WHITE));
    for (int g = 0; g < PLAYOUTS; ++g) {
        Lcg moves{static_cast<uint32_t>(g) * 7919u + 1u};
        set_starting_position();
        for (int ply = 1;; ++ply) {
            int player = game.current_player;
            std::vector<std::pair<int, int>> cells = legal_cells(player);
            if (cells.empty()) {
                player = opponent(player);
                game.current_player = player;
                cells = legal_cells(player);
                if (cells.empty())
                    break;
            }
            if (ply % SNAPSHOT_EVERY == 0)
                all.push_back(game);
            const auto& cell = cells[moves.next() % cells.size()];
            play_move(cell.first, cell.second, player);
        }
    }
    return all;
}

// The cell the level plays from the position, and the draws it took:
// "x,y/draws".
std::string choice(const GameState& position, int level, uint32_t seed)
{
    game = position;
    game.game_mode = level;
    scripted = Lcg{seed};
    scripted_draws = 0;
    if (!computer_move(position.current_player))
        return "none/" + std::to_string(scripted_draws);
    for (int x = 0; x < BOARD_SIZE; ++x)
        for (int y = 0; y < BOARD_SIZE; ++y)
            if (position.board[x][y] == EMPTY && game.board[x][y] != EMPTY)
                return std::to_string(x) + "," + std::to_string(y) + "/" + std::to_string(scripted_draws);
    return "?/" + std::to_string(scripted_draws);
}

// ---- the corpus -------------------------------------------------------------

// Words of a made-up language joined into lines.
Bytes text(size_t size, uint32_t seed)
{
    static const char* const syllables[] = {"qui", "do", "ra", "rev", "er", "si", "board", "cell",
                                            "edge", "cor", "ner", "flip", "white", "black", "an", "the"};
    Lcg r{seed};
    std::string s;
    int column = 0;
    while (s.size() < size) {
        const int parts = 1 + static_cast<int>(r.next() % 3);
        for (int i = 0; i < parts; ++i)
            s += syllables[r.next() % 16];
        column += parts * 3;
        if (column > 60) {
            s += ".\n";
            column = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// Runs of one byte: short ones (1 to 40), or with long ones (up to
// max_long) one time in four.
Bytes runs(size_t size, uint32_t seed, uint32_t max_long)
{
    Lcg r{seed};
    Bytes b;
    while (b.size() < size) {
        const uint32_t pick = r.next();
        const size_t length = pick % 4 == 0 ? 200 + pick % (max_long - 199) : 1 + pick % 40;
        b.insert(b.end(), length, static_cast<uint8_t>(r.next() % 7 * 37));
    }
    b.resize(size);
    return b;
}

Bytes random_bytes(size_t size, uint32_t seed)
{
    Lcg r{seed};
    Bytes b(size);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(r.next() >> 8);
    return b;
}

void put_le(Bytes& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 16-bit stereo WAV: in each channel a sine made by an integer
// recurrence (no floating point, so every platform makes the same one),
// a slow swell, and a little noise.
Bytes wave(uint32_t frames)
{
    Bytes b;
    const uint32_t data_size = frames * 4;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put_le(b, 36 + data_size, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(b, 16, 4);
    put_le(b, 1, 2);       // PCM
    put_le(b, 2, 2);       // channels
    put_le(b, 22050, 4);   // rate
    put_le(b, 88200, 4);   // bytes per second
    put_le(b, 4, 2);       // block align
    put_le(b, 16, 2);      // bits per sample
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, data_size, 4);
    // s[n] = 2 cos(w) s[n-1] - s[n-2], cos(w) in 1.14 fixed point.
    const int64_t cosine[2] = {16305, 16177};
    int64_t prev[2] = {0, 0};
    int64_t cur[2] = {700, 1000};  // amplitudes near 7000 and 6300
    Lcg noise{77};
    for (uint32_t n = 0; n < frames; ++n) {
        const int64_t swell = 4 + (n / 512) % 8;
        for (int c = 0; c < 2; ++c) {
            const int64_t next = 2 * cosine[c] * cur[c] / 16384 - prev[c];
            prev[c] = cur[c];
            cur[c] = next;
            int64_t sample = cur[c] * swell / 4 + static_cast<int64_t>(noise.next() % 64) - 32;
            if (sample > 32767)
                sample = 32767;
            if (sample < -32768)
                sample = -32768;
            put_le(b, static_cast<uint32_t>(static_cast<int32_t>(sample)) & 0xFFFF, 2);
        }
    }
    return b;
}

// More than the 1 MiB window, cheap to pack at any level: a random block,
// long runs, the block again from near the window's far end (the longest
// distances), then more runs and text, so that the decoder's window wraps.
Bytes beyond_window()
{
    const Bytes block = random_bytes(16384, 5);
    Bytes b = block;
    const Bytes before = runs(1035000 - block.size(), 6, 4000);
    b.insert(b.end(), before.begin(), before.end());
    b.insert(b.end(), block.begin(), block.end());
    const Bytes after = runs(4000, 7, 4000);
    b.insert(b.end(), after.begin(), after.end());
    const Bytes tail = text(2000, 8);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Entries of the game's own archive, by name.
Bytes game_picture(const char* name)
{
    MemArchive archive = open_archive(asset_archive, asset_archive_size);
    uint8_t* data = nullptr;
    int size = 0;
    if (!extract_entry(&data, &size, name, &archive))
        return Bytes();
    Bytes b(data, data + size);
    std::free(data);
    return b;
}

// Small entries of every kind.
std::vector<PackEntry> corpus()
{
    return {
        {"text.txt", text(8000, 1)},
        {"runs.bin", runs(4000, 2, 800)},
        {"random.bin", random_bytes(2000, 3)},
        {"wave.wav", wave(3000)},
        {"empty", {}},
        {"fondmess.bmp", game_picture("fondmess.bmp")},
        {"pionnoir.bmp", game_picture("pionnoir.bmp")},
    };
}

// Names, outcomes and bytes of every entry the decoder hands out, in order.
std::string unpacked_digest(const Bytes& archive_bytes)
{
    MemArchive archive = open_archive(archive_bytes.data(), static_cast<uint32_t>(archive_bytes.size()));
    Fnv f;
    uint32_t entries = 0;
    uint64_t total = 0;
    const ArchiveError walk = walk_archive(&archive, true, [&](const ReaderEntry& e, const Bytes& data) {
        ++entries;
        f.add(e.name);
        f.add_u32(static_cast<uint32_t>(e.error));
        f.add_u32(static_cast<uint32_t>(data.size()));
        if (e.error == ArchiveError::NONE) {
            f.add(data);
            total += data.size();
        }
    });
    f.add_u32(static_cast<uint32_t>(walk));
    return std::to_string(entries) + " entries " + std::to_string(total) + " " + hex64(f.hash);
}

std::string mode_name(const PackOptions& o)
{
    return "-m" + std::to_string(o.level) + (o.multimedia ? " -mm" : "") + (o.solid ? " -s" : "");
}

// The packer's bytes, then the decoder's, under the name "pack WHAT MODE"
// and "unpack WHAT MODE".
void pack_and_unpack(std::vector<GoldenEntry>& out, const std::string& what,
                     const std::vector<PackEntry>& entries, const PackOptions& options)
{
    const std::string name = what + mode_name(options);
    const PackResult r = pack_archive(entries, options);
    if (!r.ok) {
        out.push_back({"pack " + name, "failed: " + r.error});
        return;
    }
    out.push_back({"pack " + name, size_and_digest(r.bytes)});
    out.push_back({"unpack " + name, unpacked_digest(r.bytes)});
}

}  // namespace

std::vector<GoldenEntry> golden_perft()
{
    std::vector<GoldenEntry> out;
    const GameState saved = game;
    set_starting_position();
    for (int depth = 1; depth <= PERFT_DEPTH; ++depth)
        out.push_back({"perft " + std::to_string(depth), std::to_string(perft(depth))});
    game = saved;
    return out;
}

std::vector<GoldenEntry> golden_choices()
{
    std::vector<GoldenEntry> out;
    const GameState saved = game;
    void (*hook)() = move_step_hook;
    int (*draw)() = computer_rand;
    move_step_hook = nullptr;
    computer_rand = scripted_rand;
    const std::vector<GameState> table = positions();
    for (size_t p = 0; p < table.size(); ++p)
        out.push_back({"position " + two_digits(static_cast<int>(p)), describe(table[p])});
    for (int level = 1; level <= 3; ++level)
        for (size_t p = 0; p < table.size(); ++p) {
            std::string value;
            for (int s = 0; s < RAND_SEEDS_PER_CHOICE; ++s)
                value += (s ? " " : "") + choice(table[p], level, static_cast<uint32_t>(1000 * level + 10 * p + s));
            out.push_back({"level " + std::to_string(level) + " at position " + two_digits(static_cast<int>(p)), value});
        }
    computer_rand = draw;
    move_step_hook = hook;
    game = saved;
    return out;
}

std::vector<GoldenEntry> golden_packing()
{
    std::vector<GoldenEntry> out;
    const std::vector<PackEntry> entries = corpus();
    const std::vector<PackEntry> big = {{"beyond-window.bin", beyond_window()}};
    for (const PackEntry& e : entries)
        out.push_back({"corpus " + e.name, size_and_digest(e.data)});
    out.push_back({"corpus " + big[0].name, size_and_digest(big[0].data)});
    out.push_back({"game archive unpacked", unpacked_digest(Bytes(asset_archive, asset_archive + asset_archive_size))});
    // The small entries at every level and mode; the big one, slow to pack,
    // alone at every level.
    for (bool solid : {false, true})
        for (bool multimedia : {false, true})
            for (int level = 0; level <= MAX_LEVEL; ++level)
                pack_and_unpack(out, "", entries, {level, multimedia, solid});
    for (int level = 0; level <= MAX_LEVEL; ++level)
        pack_and_unpack(out, big[0].name + " ", big, {level, false, false});
    return out;
}

std::vector<GoldenEntry> golden_all()
{
    std::vector<GoldenEntry> all = golden_perft();
    for (auto part : {golden_choices(), golden_packing()})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string golden_text(const std::vector<GoldenEntry>& entries)
{
    std::string s =
        "# Golden digests: what every build must compute alike (golden_test compares them).\n"
        "# Made by tools/golden: cmake --build build --target golden_digests. Never edit by hand.\n"
        "# Sizes are in bytes; digests are FNV-1a 64 of the bytes.\n";
    for (const GoldenEntry& e : entries)
        s += e.name + " = " + e.value + "\n";
    return s;
}

std::vector<GoldenEntry> golden_parse(const std::string& text)
{
    std::vector<GoldenEntry> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            out.push_back({"", line});
        else
            out.push_back({line.substr(0, eq), line.substr(eq + 3)});
    }
    return out;
}
