#include "archive/pack/stream_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "archive/format/layout.h"
#include "archive/pack/bit_writer.h"
#include "archive/pack/huffman.h"
#include "archive/pack/lz_parse.h"
#include "archive/pack/segment.h"
#include "archive/pack/table_set.h"

namespace pack {

using namespace rar20;

namespace {

struct LevelConfig {
    FinderKind finder = FinderKind::CHAIN;
    int depth = 0;           // candidates a search tries
    uint32_t ways = 0;       // a row finder's positions per hash (16 or 32)
    int row_bits = 0;        // ...and its slots, at most 2^row_bits
    uint32_t nice = 0;       // a match this long ends the search
    LazyConfig lazy{false, 0};
    bool priced = false;     // a priced parse, in place of a greedy or lazy one
    int passes = 1;          // priced parses, each priced by the one before
    size_t grain = 0;        // steps per smallest block of LZ table-set splitting
    size_t audio_grain = 0;  // bytes per smallest audio block
    bool precise = false;    // table-set splits judged by precise costs
};

// The fast levels step over data in which nothing matches (LazyConfig):
// only once searches have failed this many times more than matches have
// covered bytes eight times over, far more than the literal runs of
// pictures and sound ever come to, and searching on then ever more
// sparsely (one more position skipped every 64 searches).
constexpr uint32_t SKIP_AFTER = 4096;

constexpr void skip_incompressible(LazyConfig& lazy)
{
    lazy.skip_after = SKIP_AFTER;
    lazy.skip_shift = 6;
    lazy.skip_credit = 3;
}

// The levels, each field named: 1 to 3 search rows of recent positions
// (16 a row, as their searches try 4 and 12; 32 for the 32 of -m3) over
// at most 2^20 slots, and parse greedily or lazily, 3 looking ahead
// cheaply; 4 and 5 price a parse over a tree finder's matches, 5 in three
// passes.
constexpr std::array<LevelConfig, MAX_LEVEL + 1> level_configs()
{
    std::array<LevelConfig, MAX_LEVEL + 1> c{};
    LevelConfig& m1 = c[1];
    skip_incompressible(m1.lazy);
    m1.finder = FinderKind::ROW;
    m1.ways = 16;
    m1.row_bits = 20;
    m1.depth = 4;
    m1.nice = 16;
    m1.grain = 16384;
    m1.audio_grain = 16384;

    LevelConfig& m2 = c[2];
    skip_incompressible(m2.lazy);
    m2.finder = FinderKind::ROW;
    m2.ways = 16;
    m2.row_bits = 20;
    m2.depth = 12;
    m2.nice = 32;
    m2.lazy.lazy = true;
    m2.lazy.lazy_below = 32;
    m2.grain = 8192;
    m2.audio_grain = 8192;

    // -m3 looks ahead after matches below 24 bytes, with half of its 8
    // tries after one of 8 or more; takes a recent match of 16 bytes
    // unsearched; inserts only 16 positions at each end of a long match.
    LevelConfig& m3 = c[3];
    skip_incompressible(m3.lazy);
    m3.finder = FinderKind::ROW;
    m3.ways = 32;
    m3.row_bits = 20;
    m3.depth = 32;
    m3.nice = 64;
    m3.lazy.lazy = true;
    m3.lazy.lazy_below = 24;
    m3.lazy.good = 8;
    m3.lazy.recent_enough = 16;
    m3.lazy.insert_ends = 16;
    m3.lazy.ahead_depth = 8;
    m3.grain = 4096;
    m3.audio_grain = 8192;

    LevelConfig& m4 = c[4];
    m4.finder = FinderKind::TREE;
    m4.depth = 32;
    m4.nice = 258;
    m4.priced = true;
    m4.grain = 2048;
    m4.audio_grain = 4096;
    m4.precise = true;

    LevelConfig& m5 = c[5];
    m5.finder = FinderKind::TREE;
    m5.depth = 64;
    m5.nice = 258;
    m5.priced = true;
    m5.passes = 3;
    m5.grain = 1024;
    m5.audio_grain = 1024;
    m5.precise = true;

    c[0] = m1;  // unused: level 0 stores
    return c;
}

constexpr std::array<LevelConfig, MAX_LEVEL + 1> LEVELS = level_configs();

// The greedy and lazy parses ask for the longest match (ChainFinder and
// RowFinder have longest()), the priced one for every match (ChainFinder
// and TreeFinder have all_and_insert()): a level names a finder its parse
// can use, and a row finder gets its width and bound.
constexpr bool finder_fits(const LevelConfig& c)
{
    switch (c.finder) {
    case FinderKind::CHAIN:
        return true;
    case FinderKind::ROW:
        return !c.priced && (c.ways == 16 || c.ways == 32) && c.row_bits >= 10 && c.row_bits <= 24;
    case FinderKind::TREE:
        return c.priced;
    }
    return false;
}
constexpr bool levels_use_fitting_finders()
{
    for (const LevelConfig& c : LEVELS)
        if (!finder_fits(c))
            return false;
    return true;
}
static_assert(levels_use_fitting_finders(), "a level's parse and finder agree");

// A level the format gains gets its settings above, not a search of depth 0.
constexpr bool every_level_set()
{
    for (const LevelConfig& c : LEVELS)
        if (c.depth <= 0 || c.grain == 0 || c.audio_grain == 0)
            return false;
    return true;
}
static_assert(every_level_set(), "every level the format has gets its settings");

const LevelConfig& config_for(int level)
{
    return LEVELS[std::clamp(level, 1, MAX_LEVEL)];
}

constexpr uint32_t PARSE_SPAN = 65536;  // positions per priced parse
// An entry of fewer bytes gets quick plans for its table sets: planning
// is then a good part of its packing time, and the rounds that refine a
// plan save a few bits only.
constexpr uint32_t QUICK_PLAN_BELOW = 16384;
constexpr uint32_t SLICE = 1u << 20;    // bytes of an entry packed at a time
// Bytes held past a slice's end when streaming: more than any look past the
// slice (the finder hashes the bytes at pos, pos + 1 and pos + 2).
constexpr uint32_t LOOKAHEAD = 64;

// A mode chosen for a stretch of an entry: LZ (channels 0) or audio.
struct Region {
    uint32_t begin;
    uint32_t end;
    int channels;
};

// A stretch of coded steps, kept where they were made.
struct OpSpan {
    const Op* first = nullptr;
    size_t count = 0;

    const Op* begin() const { return first; }
    const Op* end() const { return first + count; }
    bool empty() const { return count == 0; }
    const Op& back() const { return first[count - 1]; }
};

// Steps coded with one table set.
struct Block {
    bool audio;
    int channels;
    OpSpan ops;
};

int set_size(bool audio, int channels)
{
    return audio ? AUDIO_SYMBOLS * channels : LZ_TABLE_SET_SIZE;
}

double info_bits(uint32_t count, double log_total)
{
    return log_total - std::log2(static_cast<double>(count));
}

}  // namespace

struct StreamEncoder::Impl {
    // Streaming: the window of the stream held, from stream position `base`.
    StreamReader read;
    std::vector<uint8_t, BigAllocator<uint8_t, BIG_DENSE_MAPPED_FROM>> window;  // written whole
    uint32_t total = 0;
    uint32_t base = 0;

    // The bytes held (the whole stream, or the window); positions below are
    // relative to `data`.
    const uint8_t* data;
    uint32_t size;
    EncoderOptions options;
    LevelConfig cfg;
    // The level's finder, the others null.
    std::unique_ptr<ChainFinder> chain;
    std::unique_ptr<RowFinder> row;
    std::unique_ptr<TreeFinder> tree;
    uint32_t inserted = 0;  // positions given to the finder so far
    // Working memory of the priced parse, kept from piece to piece: pages
    // once written are not paid for again.
    MatchTable match_table;
    ParseMemory parse_memory;
    std::vector<Step> parse_steps;
    std::vector<Step> pass_steps;  // a whole piece's
    DecoderModel model;
    PackStats stats;

    Impl(const uint8_t* d, uint32_t n, const EncoderOptions& o)
        : data(d), size(n), options(o), cfg(config_for(o.level))
    {
        make_finder(d, n);
    }

    Impl(uint32_t n, StreamReader r, const EncoderOptions& o)
        : read(std::move(r)), window(std::min<uint64_t>(n, 2 * MAX_DISTANCE + 2 * SLICE + LOOKAHEAD)), total(n),
          data(window.data()), size(0), options(o), cfg(config_for(o.level))
    {
        make_finder(window.data(), n);
    }

    void make_finder(const uint8_t* d, uint32_t n)
    {
        if (cfg.finder == FinderKind::TREE)
            tree = std::make_unique<TreeFinder>(d, n, cfg.depth, cfg.nice);
        else if (cfg.finder == FinderKind::ROW)
            row = std::make_unique<RowFinder>(d, n, cfg.depth, cfg.nice, cfg.ways, cfg.row_bits);
        else
            chain = std::make_unique<ChainFinder>(d, n, cfg.depth, cfg.nice);
    }

    const MatchFinder& finder() const
    {
        if (chain)
            return *chain;
        if (row)
            return *row;
        return *tree;
    }

    // Calls `f` with the level's finder as its own type.
    template <typename F>
    void with_finder(F&& f)
    {
        if (chain)
            f(*chain);
        else if (row)
            f(*row);
        else
            f(*tree);
    }

    // Makes the window hold [at - MAX_DISTANCE, stop + LOOKAHEAD) of the
    // stream, positions not yet given to the finder included. The window
    // moves by whole MAX_DISTANCE steps, which keep the finder's slots
    // where they are.
    void slide_to(uint32_t at, uint32_t stop)
    {
        if (!read)
            return;
        const uint32_t low = std::min(at, base + inserted);
        const uint32_t keep = low > MAX_DISTANCE ? (low - MAX_DISTANCE) / MAX_DISTANCE * MAX_DISTANCE : 0;
        uint32_t delta = 0;
        if (keep > base) {
            delta = keep - base;
            std::memmove(window.data(), window.data() + delta, size - delta);
            size -= delta;
            base = keep;
            inserted -= delta;
        }
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(total, uint64_t{stop} + LOOKAHEAD) - base);
        if (want > window.size())
            window.resize(want);  // a safety net: the size chosen above covers every slide
        if (want > size) {
            read(window.data() + size, want - size);
            size = want;
        }
        data = window.data();
        with_finder([&](auto& f) { f.rebase(data, size, delta); });
    }

    void catch_up(uint32_t pos)
    {
        with_finder([&](auto& f) { f.insert_range(inserted, pos); });
        inserted = std::max(inserted, pos);
    }

    // ---- LZ ----

    // Turns parse steps into coded steps, advancing `st`; keeps the steps
    // too when `kept` is given.
    void steps_to_ops(const std::vector<Step>& steps, uint32_t pos, LzState& st, const Prices& prices,
                      OpList& ops, std::vector<Step>* kept)
    {
        for (const Step& s : steps) {
            if (s.distance == 0) {
                ops.push_back(encode_literal(data[pos]));
            } else {
                Op op{};
                encode_match(st, s.length, s.distance, prices, op);
                ops.push_back(op);
                st.push(s.length, s.distance);
            }
            if (kept)
                kept->push_back(s);
            pos += s.length;
        }
    }

    // Parses [begin, end) with the prices of each block of an earlier parse,
    // within `reach`.
    void priced_pass(const MatchTable& table, const ParseRange& range,
                     const std::vector<std::pair<uint32_t, Prices>>& plan, const ParseReach& reach,
                     OpList& ops, std::vector<Step>& steps)
    {
        LzState st = model.lz;
        for (size_t b = 0; b < plan.size(); ++b) {
            const uint32_t from = plan[b].first;
            const uint32_t to = b + 1 < plan.size() ? plan[b + 1].first : range.end;
            for (uint32_t at = from; at < to; at += PARSE_SPAN) {
                const uint32_t stop = std::min(to, at + PARSE_SPAN);
                priced_parse(table, finder(), range, at, stop, st, plan[b].second, parse_memory, reach,
                             parse_steps);
                steps_to_ops(parse_steps, at, st, plan[b].second, ops, &steps);
            }
        }
    }

    // Prices per block from a split of the previous pass. The split is
    // estimated, never precise: it only prices the next pass, and the
    // blocks written are split again from that pass's steps.
    std::vector<std::pair<uint32_t, Prices>> block_prices(const Op* ops, size_t count,
                                                          const std::vector<Step>& steps,
                                                          uint32_t begin)
    {
        std::vector<size_t> starts = split_blocks(ops, count, LZ_TABLE_SET_SIZE, false, cfg.grain, false);
        std::vector<std::pair<uint32_t, Prices>> plan;
        uint32_t pos = begin;
        size_t i = 0;
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t stop = b + 1 < starts.size() ? starts[b + 1] : count;
            const uint32_t block_begin = pos;
            std::vector<uint32_t> counts(LZ_TABLE_SET_SIZE, 0);
            for (; i < stop; ++i) {
                count_op(ops[i], counts.data());
                pos += steps[i].length;
            }
            std::vector<uint8_t> lengths = lengths_for_counts(counts.data(), LZ_TABLE_SET_SIZE, false);
            Prices p;
            prices_from_lengths(p, lengths.data(), 13);
            plan.push_back({block_begin, p});
        }
        return plan;
    }

    OpList lz_ops(uint32_t begin, uint32_t end)
    {
        catch_up(begin);
        const ParseRange range{data, begin, end};
        Prices prices;
        initial_prices(prices, range);
        OpList ops;
        ops.reserve(end - begin);  // pages never written cost nothing
        if (!cfg.priced) {
            favour_full_matches(prices);
            if (row)
                lazy_parse(*row, range, model.lz, prices, cfg.lazy, ParseOutput{nullptr, &ops});
            else
                lazy_parse(*chain, range, model.lz, prices, cfg.lazy, ParseOutput{nullptr, &ops});
            inserted = end;
            return ops;
        }
        // The matches of a long range are held a piece at a time, as many
        // positions as the table's budget allows.
        for (uint32_t at = begin; at < end;) {
            const ParseRange rest{data, at, end};
            const uint32_t reach = pass_over_reach(read ? total : size);
            if (chain)
                collect_matches(*chain, rest, MATCH_TABLE_BUDGET, LONG_MATCH, reach, match_table);
            else
                collect_matches(*tree, rest, MATCH_TABLE_BUDGET, LONG_MATCH, reach, match_table);
            inserted = match_table.end;
            const ParseRange piece{data, at, match_table.end};
            // A later piece's first pass is priced by its own bytes.
            if (at != begin)
                initial_prices(prices, piece);
            priced_piece(match_table, piece, prices, ops);
            at = match_table.end;
        }
        return ops;
    }

    // Passes before the last only gather the statistics that price the
    // next one, which a rougher parse gathers nearly as well: they take
    // long matches whole far sooner, the one before the last at 48 bytes
    // and any earlier at 16, and pass by positions whose next one is
    // reached for less than a bit (16/16) more.
    ParseReach pass_reach(int pass) const
    {
        if (pass == cfg.passes - 1)
            return {LONG_MATCH, 0};
        return {pass == cfg.passes - 2 ? 48u : 16u, 16};
    }

    // The passes of the priced parse over one piece, appending its steps to
    // `ops`; the first pass prices by `first_prices`.
    void priced_piece(const MatchTable& table, const ParseRange& range, const Prices& first_prices,
                      OpList& ops)
    {
        std::vector<std::pair<uint32_t, Prices>> plan{{range.begin, first_prices}};
        const size_t mark = ops.size();
        std::vector<Step>& steps = pass_steps;
        steps.reserve(range.end - range.begin);
        for (int pass = 0; pass < cfg.passes; ++pass) {
            if (pass > 0)
                plan = block_prices(ops.data() + mark, ops.size() - mark, steps, range.begin);
            ops.resize(mark);
            steps.clear();
            priced_pass(table, range, plan, pass_reach(pass), ops, steps);
        }
        for (const Step& s : steps)
            if (s.distance)
                model.lz.push(s.length, s.distance);
    }

    // ---- audio ----

    int audio_start_channel(int channels) const
    {
        return model.current_channel >= channels ? 0 : model.current_channel;
    }

    OpList audio_ops(uint32_t begin, uint32_t end, int channels)
    {
        OpList ops;
        ops.reserve(end - begin);
        int ch = audio_start_channel(channels);
        for (uint32_t p = begin; p < end; ++p) {
            ChannelState& v = model.audio.channels[ch];
            const int predicted = audio_predict(v, model.audio.channel_delta);
            const int s = audio_residual(predicted, data[p]);
            audio_apply(v, model.audio.channel_delta, predicted, s);
            ops.push_back(Op{static_cast<uint16_t>(s), NO_AUX, 0, 0, 0, static_cast<uint8_t>(ch), 0});
            ch = ch + 1 == channels ? 0 : ch + 1;
        }
        model.current_channel = ch;
        return ops;
    }

    // ---- choosing modes ----

    // Estimated bits of every chunk of [begin, end) in LZ mode.
    std::vector<double> lz_chunk_bits(uint32_t begin, uint32_t end, uint32_t chunk, double& table_bits)
    {
        const uint32_t from = begin > MAX_DISTANCE ? begin - MAX_DISTANCE : 0;
        ChainFinder quick(data, size, 8, 32);
        quick.insert_range(from, begin);
        const ParseRange range{data, begin, end};
        Prices prices;
        initial_prices(prices, range);
        std::vector<Step> steps;
        OpList ops;
        steps.reserve(end - begin);
        ops.reserve(end - begin);
        LzState st = model.lz;
        lazy_parse(quick, range, st, prices, LazyConfig{false, 0}, ParseOutput{&steps, &ops});
        uint32_t counts[LZ_TABLE_SET_SIZE] = {};
        for (const Op& op : ops)
            count_op(op, counts);
        Prices real;
        prices_from_counts(real, counts);
        table_bits = 80;
        for (uint32_t c : counts)
            table_bits += c ? 4.5 : 0;
        std::vector<double> bits((end - begin + chunk - 1) / chunk, 0);
        uint32_t pos = begin;
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            double b = real.flat[op.symbol] / 16.0 + op.bits1 + op.bits2;
            if (op.aux != NO_AUX)
                b += real.flat[(op.symbol >= SYM_MATCH_FIRST ? DIST_OFFSET : REPLEN_OFFSET) + op.aux] / 16.0;
            bits[(pos - begin) / chunk] += b;
            pos += steps[i].length;
        }
        return bits;
    }

    // Estimated bits of every chunk in audio mode with `channels` channels.
    std::vector<double> audio_chunk_bits(uint32_t begin, uint32_t end, uint32_t chunk, int channels,
                                         double& table_bits)
    {
        const DecoderModel saved = model;
        OpList ops = audio_ops(begin, end, channels);
        model = saved;
        std::vector<uint32_t> counts(static_cast<size_t>(AUDIO_SYMBOLS * channels), 0);
        for (const Op& op : ops)
            ++counts[static_cast<size_t>(audio_index(op))];
        std::vector<double> per(counts.size(), 0);
        table_bits = 80;
        for (int c = 0; c < channels; ++c) {
            uint64_t total = 0;
            for (int s = 0; s < AUDIO_SYMBOLS; ++s)
                total += counts[static_cast<size_t>(c * AUDIO_SYMBOLS + s)];
            const double lt = total ? std::log2(static_cast<double>(total)) : 0;
            for (int s = 0; s < AUDIO_SYMBOLS; ++s) {
                const uint32_t n = counts[static_cast<size_t>(c * AUDIO_SYMBOLS + s)];
                per[static_cast<size_t>(c * AUDIO_SYMBOLS + s)] = n ? info_bits(n, lt) : 0;
                table_bits += n ? 4.5 : 0;
            }
        }
        std::vector<double> bits((end - begin + chunk - 1) / chunk, 0);
        for (size_t i = 0; i < ops.size(); ++i)
            bits[i / chunk] += per[static_cast<size_t>(audio_index(ops[i]))];
        return bits;
    }

    std::vector<Region> choose_regions(uint32_t begin, uint32_t end)
    {
        if (!options.multimedia || end - begin < 64)
            return {{begin, end, 0}};
        const uint32_t chunk = 512;
        constexpr int MODES = 5;
        std::vector<double> bits[MODES];
        double table[MODES];
        bits[0] = lz_chunk_bits(begin, end, chunk, table[0]);
        for (int c = 1; c < MODES; ++c)
            bits[c] = audio_chunk_bits(begin, end, chunk, c, table[c]);
        const size_t n = bits[0].size();
        std::vector<std::array<double, MODES>> cost(n);
        std::vector<std::array<int, MODES>> from(n);
        for (size_t k = 0; k < n; ++k) {
            for (int m = 0; m < MODES; ++m) {
                double best = 0;
                int pick = -1;
                if (k == 0) {
                    best = table[m];
                } else {
                    for (int q = 0; q < MODES; ++q) {
                        double c = cost[k - 1][static_cast<size_t>(q)] + (q == m ? 0 : table[m]);
                        if (pick < 0 || c < best) {
                            best = c;
                            pick = q;
                        }
                    }
                }
                cost[k][static_cast<size_t>(m)] = best + bits[m][k];
                from[k][static_cast<size_t>(m)] = pick;
            }
        }
        int m = 0;
        for (int q = 1; q < MODES; ++q)
            if (cost[n - 1][static_cast<size_t>(q)] < cost[n - 1][static_cast<size_t>(m)])
                m = q;
        std::vector<int> modes(n);
        for (size_t k = n; k-- > 0;) {
            modes[k] = m;
            m = from[k][static_cast<size_t>(m)];
        }
        std::vector<Region> regions;
        for (size_t k = 0; k < n; ++k) {
            const uint32_t b = begin + static_cast<uint32_t>(k) * chunk;
            const uint32_t e = std::min(end, b + chunk);
            if (!regions.empty() && regions.back().channels == modes[k])
                regions.back().end = e;
            else
                regions.push_back({b, e, modes[k]});
        }
        return regions;
    }

    // ---- blocks ----

    bool quick_plans = false;  // the entry being written is a small one

    // The steps of the blocks being written (moving a vector keeps its elements in place).
    std::vector<OpList> block_ops;

    void split_into(OpList&& ops, bool audio, int channels, std::vector<Block>& blocks)
    {
        const int sz = set_size(audio, channels);
        std::vector<size_t> starts = split_blocks(ops.data(), ops.size(), sz, audio,
                                                  audio ? cfg.audio_grain : cfg.grain, cfg.precise);
        block_ops.push_back(std::move(ops));
        const OpList& kept = block_ops.back();
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t stop = b + 1 < starts.size() ? starts[b + 1] : kept.size();
            blocks.push_back({audio, channels, OpSpan{kept.data() + starts[b], stop - starts[b]}});
        }
    }

    std::vector<Block> make_blocks(uint32_t begin, uint32_t end)
    {
        block_ops.clear();
        std::vector<Block> blocks;
        for (const Region& r : choose_regions(begin, end)) {
            if (r.channels == 0) {
                split_into(lz_ops(r.begin, r.end), false, 0, blocks);
            } else {
                catch_up(r.begin);
                split_into(audio_ops(r.begin, r.end, r.channels), true, r.channels, blocks);
            }
        }
        if (blocks.empty())
            blocks.push_back({false, 0, {}});
        return blocks;
    }

    // ---- writing ----

    // The symbol that announces a new table set in the current mode, as a flat index.
    int switch_index() const
    {
        return model.audio_mode ? AUDIO_SYMBOLS * model.current_channel + SYM_AUDIO_NEW_TABLES
                                : SYM_NEW_TABLES;
    }

    const uint8_t* current_lengths() const
    {
        return model.audio_mode ? model.audio_lengths : model.lz_lengths;
    }

    // The channel that follows the block's last audio step.
    static int channel_after(const Block& b, int start)
    {
        if (b.ops.empty())
            return start;
        return b.ops.back().channel + 1 == b.channels ? 0 : b.ops.back().channel + 1;
    }

    void count_kind(const Op& op, bool audio)
    {
        if (audio)
            ++stats.audio_bytes;
        else if (op.symbol < SYM_REPEAT_LAST)
            ++stats.literals;
        else if (op.symbol == SYM_REPEAT_LAST)
            ++stats.repeat_last;
        else if (op.symbol < SYM_SHORT_FIRST)
            ++stats.recent[op.symbol - SYM_RECENT_FIRST];
        else if (op.symbol < SYM_NEW_TABLES)
            ++stats.short_matches;
        else
            ++stats.full_matches;
    }

    void count_table_set(const Block& b, const TableSetPlan& plan, bool switched)
    {
        ++stats.table_sets;
        stats.switches += switched;
        stats.kept_sets += plan.keep;
        stats.audio_sets += b.audio;
        stats.lz_after_audio += !b.audio && model.audio_mode && model.have_tables;
    }

    void write_switch(BitWriter& out)
    {
        // The symbol belongs to the literal alphabet or to one channel's.
        const int idx = switch_index();
        const int first = model.audio_mode ? idx - SYM_AUDIO_NEW_TABLES : 0;
        const int count = model.audio_mode ? AUDIO_SYMBOLS : LITERAL_SYMBOLS;
        const uint8_t* lengths = current_lengths() + first;
        std::vector<uint16_t> codes(static_cast<size_t>(count));
        canonical_codes(lengths, count, codes.data());
        out.put(codes[static_cast<size_t>(idx - first)], lengths[idx - first]);
    }

    void write_ops(BitWriter& out, const Block& b, const uint8_t* lengths)
    {
        const int size = set_size(b.audio, b.channels);
        std::vector<uint16_t> codes(static_cast<size_t>(size));
        if (b.audio) {
            for (int c = 0; c < b.channels; ++c)
                canonical_codes(lengths + c * AUDIO_SYMBOLS, AUDIO_SYMBOLS, codes.data() + c * AUDIO_SYMBOLS);
        } else {
            canonical_codes(lengths, LITERAL_SYMBOLS, codes.data());
            canonical_codes(lengths + DIST_OFFSET, DISTANCE_SYMBOLS, codes.data() + DIST_OFFSET);
            canonical_codes(lengths + REPLEN_OFFSET, REPEAT_LENGTH_SYMBOLS, codes.data() + REPLEN_OFFSET);
        }
        auto put = [&](int idx) { out.put(codes[static_cast<size_t>(idx)], lengths[idx]); };
        for (const Op& op : b.ops) {
            count_kind(op, b.audio);
            if (b.audio) {
                put(audio_index(op));
                continue;
            }
            put(op.symbol);
            if (op.symbol >= SYM_MATCH_FIRST) {
                out.put(op.extra1, op.bits1);
                put(DIST_OFFSET + op.aux);
                out.put(op.extra2, op.bits2);
            } else if (op.symbol >= SYM_SHORT_FIRST) {
                out.put(op.extra1, op.bits1);
            } else if (op.symbol >= SYM_RECENT_FIRST) {
                put(REPLEN_OFFSET + op.aux);
                out.put(op.extra1, op.bits1);
            }
        }
        if (b.audio)
            model.current_channel = channel_after(b, model.current_channel);
    }

    // Can the block go on with the tables already in force, and is that cheaper?
    bool keep_current_tables(const Block& b, const std::vector<uint32_t>& counts, uint64_t new_bits)
    {
        if (!model.have_tables || b.audio != model.audio_mode ||
            (b.audio && b.channels != model.channel_count))
            return false;
        const uint8_t* lengths = current_lengths();
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] && !lengths[i])
                return false;
        const uint64_t old_bits = coded_bits(counts.data(), lengths, static_cast<int>(counts.size()));
        return old_bits <= new_bits + lengths[switch_index()];
    }

    void install_tables(const Block& b, const std::vector<uint8_t>& lengths)
    {
        const int size = static_cast<int>(lengths.size());
        std::memcpy(model.prev, lengths.data(), lengths.size());
        model.prev_size = size;
        model.audio_mode = b.audio;
        model.have_tables = true;
        if (b.audio) {
            model.channel_count = b.channels;
            if (model.current_channel >= b.channels)
                model.current_channel = 0;
            std::memcpy(model.audio_lengths, lengths.data(), lengths.size());
        } else {
            std::memcpy(model.lz_lengths, lengths.data(), lengths.size());
        }
    }

    // Writes one block: its table set (announced by the switch symbol unless
    // it is the stream's first), or none when it goes on with the tables in force.
    void write_block(BitWriter& out, const Block& b, bool followed, bool first_of_stream, bool may_keep)
    {
        const int size = set_size(b.audio, b.channels);
        std::vector<uint32_t> counts(static_cast<size_t>(size), 0);
        for (const Op& op : b.ops)
            count_step(op, b.audio, counts.data());
        const int start_channel =
            b.audio ? (model.current_channel >= b.channels ? 0 : model.current_channel) : 0;
        if (followed)
            ++counts[static_cast<size_t>(b.audio ? AUDIO_SYMBOLS * channel_after(b, start_channel) +
                                                       SYM_AUDIO_NEW_TABLES
                                                 : SYM_NEW_TABLES)];
        std::vector<uint8_t> lengths = lengths_for_counts(counts.data(), size, b.audio);
        const int rounds = quick_plans ? 1 : 3;
        const TableSetPlan plan =
            plan_table_set(lengths.data(), size, model.prev, model.prev_size >= size, b.audio, rounds);
        const uint64_t new_bits = plan.bits + coded_bits(counts.data(), lengths.data(), size);
        if (may_keep && keep_current_tables(b, counts, new_bits)) {
            write_ops(out, b, current_lengths());
            return;
        }
        if (!first_of_stream)
            write_switch(out);
        count_table_set(b, plan, !first_of_stream);
        write_table_set(out, plan, b.audio, b.channels);
        install_tables(b, lengths);
        write_ops(out, b, lengths.data());
    }

    std::vector<uint8_t> encode_entry(uint32_t begin, uint32_t end, bool continues, bool more_follow,
                                      const PackedSink* emit)
    {
        if (!continues)
            model = DecoderModel{};
        quick_plans = end - begin < QUICK_PLAN_BELOW;
        BitWriter out;
        bool first_of_stream = !continues;
        bool may_keep = continues;
        // A long entry is packed a slice at a time, so that the steps held in
        // memory stay bounded whatever the entry's size.
        uint32_t at = begin;
        do {
            const uint32_t stop = end - at > SLICE ? at + SLICE : end;
            const DecoderModel before = model;
            // Packed bytes seldom outgrow the slice; pages never written cost nothing.
            out.reserve(stop - at);
            slide_to(at, stop);
            std::vector<Block> blocks = make_blocks(at - base, stop - base);
            // Making the blocks ran the match and audio state to the slice's
            // end; writing starts again from its start for the tables.
            const LzState lz_end = model.lz;
            const AudioState audio_end = model.audio;
            model = before;
            for (size_t k = 0; k < blocks.size(); ++k) {
                const bool followed = k + 1 < blocks.size() || stop < end || more_follow;
                write_block(out, blocks[k], followed, first_of_stream, may_keep);
                first_of_stream = false;
                may_keep = false;
            }
            model.lz = lz_end;
            model.audio = audio_end;
            if (emit) {
                const std::vector<uint8_t> done = out.take_bytes();
                (*emit)(done.data(), done.size());
            }
            at = stop;
        } while (at < end);
        if (!emit)
            return out.finish();
        const std::vector<uint8_t> last = out.finish();
        (*emit)(last.data(), last.size());
        return {};
    }
};

StreamEncoder::StreamEncoder(const uint8_t* data, uint32_t size, const EncoderOptions& options)
    : impl_(std::make_unique<Impl>(data, size, options))
{
}

StreamEncoder::~StreamEncoder() = default;

const PackStats& StreamEncoder::stats() const
{
    return impl_->stats;
}

StreamEncoder::StreamEncoder(uint32_t size, StreamReader read, const EncoderOptions& options)
    : impl_(std::make_unique<Impl>(size, std::move(read), options))
{
}

std::vector<uint8_t> StreamEncoder::encode_entry(uint32_t begin, uint32_t end, bool continues,
                                                 bool more_follow)
{
    return impl_->encode_entry(begin, end, continues, more_follow, nullptr);
}

void StreamEncoder::encode_entry(uint32_t begin, uint32_t end, bool continues, bool more_follow,
                                 const PackedSink& emit)
{
    impl_->encode_entry(begin, end, continues, more_follow, &emit);
}

}  // namespace pack
