// Writes a bit stream most significant bit first, as the decoder reads it.
// In namespace pack: the tests' own BitWriter (tests/support) is another
// class, and one name for both would let the linker mix their functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack {

class BitWriter {
public:
    // Appends the low n bits of value (0 <= n <= 16), highest first. The
    // bits gather in the accumulator and go out four bytes at a time: one
    // seldom-taken branch per call instead of a loop of a byte each.
    void put(uint32_t value, int n)
    {
        acc_ = (acc_ << n) | (value & ((uint32_t{1} << n) - 1));
        pending_ += n;
        total_ += static_cast<uint64_t>(n);
        if (pending_ >= 32) {
            pending_ -= 32;
            put_word(static_cast<uint32_t>(acc_ >> pending_));
        }
    }

    uint64_t bit_count() const { return total_; }

    // A run of puts with the accumulator held in the caller's locals, put
    // back into the writer when the run ends. Through the writer's own
    // fields, every put stores them and reads them back: a byte stored may,
    // for all the compiler knows, change any of them.
    class Run {
    public:
        explicit Run(BitWriter& w) : w_(w), acc_(w.acc_), pending_(w.pending_), total_(w.total_) {}
        ~Run()
        {
            w_.acc_ = acc_;
            w_.pending_ = pending_;
            w_.total_ = total_;
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // As BitWriter::put.
        void put(uint32_t value, int n)
        {
            acc_ = (acc_ << n) | (value & ((uint32_t{1} << n) - 1));
            pending_ += n;
            total_ += static_cast<uint64_t>(n);
            if (pending_ >= 32) {
                pending_ -= 32;
                w_.put_word(static_cast<uint32_t>(acc_ >> pending_));
            }
        }

    private:
        BitWriter& w_;
        uint64_t acc_;
        int pending_;
        uint64_t total_;
    };

    // Room for n more bytes, so that the bytes are never copied as they grow.
    void reserve(size_t n) { out_.reserve(out_.size() + n); }

    // Hands over the whole bytes written so far; the bits of a byte not yet
    // full stay for the next put.
    std::vector<uint8_t> take_bytes()
    {
        flush_whole_bytes();
        std::vector<uint8_t> whole;
        whole.swap(out_);
        return whole;
    }

    // Pads the last byte with zero bits and hands the bytes over.
    std::vector<uint8_t> finish()
    {
        flush_whole_bytes();
        if (pending_ > 0)
            out_.push_back(static_cast<uint8_t>(acc_ << (8 - pending_)));
        pending_ = 0;
        acc_ = 0;
        return std::move(out_);
    }

private:
    void put_word(uint32_t word)
    {
        out_.push_back(static_cast<uint8_t>(word >> 24));
        out_.push_back(static_cast<uint8_t>(word >> 16));
        out_.push_back(static_cast<uint8_t>(word >> 8));
        out_.push_back(static_cast<uint8_t>(word));
    }

    void flush_whole_bytes()
    {
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> pending_));
        }
    }

    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    int pending_ = 0;
    uint64_t total_ = 0;
};

}  // namespace pack
