// Writes the fuzzer's seed corpus: a few small valid files that use every code and the scale flag, one file for
// each kind of damage, and a library long enough for the decoder's blocks, whole and with a bad type byte in a
// block. Run it into tests/fuzz/corpus when the file format's writer changes.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "addresslib/Writer.h"

int main(int a_argc, char** a_argv)
{
    if (a_argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder(a_argv[1]);
    using addresslib::Damage;
    using addresslib::FileSpec;
    using REL::database::id_offset;

    const REL::Version version{ 1, 14, 70, 0 };
    // Values that need each of the eight codes, for IDs and offsets, scaled and not.
    const std::vector<id_offset> every_code{ { 100, 0x1000 }, { 101, 0x1010 }, { 102, 0x1030 }, { 107, 0x2000 },
        { 0x150, 0x1F00 }, { 0x140, 0x1E00 }, { 0x2000, 0x300000 }, { 0x1000, 0x10 }, { 0x1234, 0x8000 },
        { 0x1'0000'0000, 0x1'0000'0008 }, { 0x1234'5678, 0x1'0000'0000 }, { 5, 0xFFFF'FFFF'FFFF'FFF8 } };
    const auto sample = addresslib::make_sample_table(24, 5);
    const auto blocks = addresslib::make_sample_table(400, 6);  // about 1 KB of entries

    struct Seed
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Seed> seeds{
        { "valid-every-code-8", addresslib::make_file(FileSpec{ version, 8 }, every_code) },
        { "valid-every-code-4", addresslib::make_file(FileSpec{ version, 4 }, every_code) },
        { "valid-unscaled", addresslib::make_file(FileSpec{ version, 0 }, every_code) },
        { "valid-sample", addresslib::make_file(FileSpec{ version, 8 }, sample) },
        { "valid-empty", addresslib::make_file(FileSpec{ version, 8 }, {}) },
        { "valid-long-name", addresslib::make_file(FileSpec{ version, 8, std::string(40, 'n') }, sample) },
        { "bad-format-1", addresslib::make_file(FileSpec{ version, 8, "old", 1 }, sample) },
        { "valid-blocks", addresslib::make_file(FileSpec{ version, 8 }, blocks) },
        { "damaged-bad-type-byte-in-a-block",
            addresslib::make_damaged_file(FileSpec{ version, 8 }, blocks, Damage::bad_type_byte) },
    };
    const struct
    {
        const char* name;
        Damage damage;
    } damages[] = {
        { "damaged-truncated-header", Damage::truncated_header },
        { "damaged-truncated-entries", Damage::truncated_entries },
        { "damaged-bad-type-byte", Damage::bad_type_byte },
        { "damaged-lying-count", Damage::lying_count },
        { "damaged-zero-pointer-size", Damage::zero_pointer_size },
    };
    for (const auto& d : damages) {
        seeds.push_back({ d.name, addresslib::make_damaged_file(FileSpec{ version, 8 }, sample, d.damage) });
    }

    for (const auto& seed : seeds) {
        if (!addresslib::write_file(folder / seed.name, seed.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).string().c_str());
            return 1;
        }
    }
    std::printf("wrote %zu seeds to %s\n", seeds.size(), folder.string().c_str());
    return 0;
}
