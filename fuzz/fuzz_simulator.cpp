// The adapter simulator's byte intake. The first four input bytes set the options (chip size,
// strapped address, silence, error reply, a read cut short); the rest is what a client sends.
// The simulator fed all at once, byte by byte and in uneven pieces must answer alike, keep its
// chip size, and agree with a reading of the stream frame by frame: the replies each command
// allows, the read data from the image, and the image after writes and erases.

#include "FuzzCheck.h"
#include "AdapterSimulator.h"

#include <algorithm>
#include <map>

namespace {

struct Outcome {
    std::vector<uint8_t> out, image;
    size_t faults = 0;
    bool idle = true;
};

Outcome Snapshot(const AdapterSimulator &sim, std::vector<uint8_t> out) {
    return {std::move(out), sim.Image(), sim.Faults().size(), sim.Idle()};
}

bool operator==(const Outcome &a, const Outcome &b) {
    return a.out == b.out && a.image == b.image && a.faults == b.faults && a.idle == b.idle;
}

const std::vector<uint8_t> &FreshImage(uint32_t size) {
    static std::map<uint32_t, std::vector<uint8_t>> images;
    std::vector<uint8_t> &image = images[size];
    if (image.size() != size)
        for (uint32_t a = 0; a < size; ++a)
            image.push_back(AdapterSimulator::FreshByte(a));
    return image;
}

// The stream read one command at a time, each taking as many bytes as it needs.
Outcome Expected(const AdapterOptions &o, const uint8_t *in, size_t n) {
    Outcome e;
    e.image = FreshImage(o.size);
    size_t i = 0;
    while (i < n) {
        const uint8_t op = in[i];
        if (op != 0xF0 && op != 0x5C && op != 0x10) {
            ++e.faults, ++i;
            continue;
        }
        if (n - i < 7) {
            e.idle = false; // a frame still incomplete
            break;
        }
        const uint8_t *f = in + i;
        i += 7;
        const bool answers = op != 0x5C;
        const uint32_t start = uint32_t(f[3]) << 8 | f[4];
        uint32_t count = uint32_t(f[5]) << 8 | f[6];
        if (count == 0)
            count = 0x10000;
        uint32_t replies = 0;
        // false when the reply ends the command
        auto reply = [&]() {
            ++replies;
            const bool error = o.errorAt != 0 && replies == o.errorAt;
            e.out.push_back(error ? o.errorValue : 0xFF);
            return !error || o.errorValue == 0xFF;
        };
        if (f[1] != o.address || uint64_t(start) + count > o.size) {
            e.faults += f[1] == o.address;
            if (answers && !o.silent)
                e.out.push_back(0x00);
            continue;
        }
        if (o.silent)
            continue;
        if (op == 0x5C) {
            uint32_t sent = count;
            if (o.stopAfter >= 0 && o.stopAfter < int64_t(count))
                sent = uint32_t(o.stopAfter);
            e.out.insert(e.out.end(), e.image.begin() + start, e.image.begin() + start + sent);
        } else if (op == 0x10) {
            for (uint32_t done = 0; done < count; done += 128) {
                if (!reply())
                    break;
                const uint32_t length = std::min<uint32_t>(128, count - done);
                std::fill_n(e.image.begin() + start + done, length, 0xFF);
            }
        } else if (reply()) {
            for (uint32_t done = 0; done < count; done += 32) {
                const uint32_t length = std::min<uint32_t>(32, count - done);
                if (n - i < length) {
                    e.idle = false; // waiting for the rest of the group
                    i = n;
                    break;
                }
                const uint8_t *group = in + i;
                i += length;
                if (!reply())
                    break;
                std::copy_n(group, length, e.image.begin() + start + done);
            }
        }
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    static const uint32_t sizes[] = {0, 1, 16, 128, 256, 300, 2048, 512};
    static const uint8_t addresses[] = {0xA0, 0xA2, 0xAE, 0x00};
    AdapterOptions options;
    options.size = sizes[data[0] & 7];
    // The whole 64 KiB chip, the one a count of 0 addresses, costs the most to set up: only when
    // asked for twice.
    if ((data[0] & 7) == 7 && (data[1] & 0x80))
        options.size = 65536;
    options.silent = (data[0] & 0x08) != 0;
    options.address = addresses[(data[0] >> 4) & 3];
    options.errorAt = data[1] & 0x0F;
    options.errorValue = data[2];
    options.stopAfter = (data[0] & 0x40) ? int64_t{data[3]} : -1;
    const uint8_t *in = data + 4;
    const size_t n = size - 4;

    AdapterSimulator whole(options);
    std::vector<uint8_t> out;
    whole.Feed(in, n, out);
    const Outcome fed = Snapshot(whole, out);
    FUZZ_CHECK(fed.image.size() == options.size);
    if (options.silent)
        FUZZ_CHECK(fed.out.empty());
    FUZZ_CHECK(fed == Expected(options, in, n));

    AdapterSimulator single(options);
    out.clear();
    for (size_t i = 0; i < n; ++i)
        single.Feed(in[i], out);
    FUZZ_CHECK(Snapshot(single, out) == fed);

    // Pieces of 1 to 16 bytes, their lengths taken from the input itself.
    AdapterSimulator pieces(options);
    out.clear();
    for (size_t i = 0; i < n;) {
        const size_t length = std::min<size_t>(n - i, 1 + (in[i] ^ data[3]) % 16);
        pieces.Feed(in + i, length, out);
        i += length;
    }
    FUZZ_CHECK(Snapshot(pieces, out) == fed);
    return 0;
}
