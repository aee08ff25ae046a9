// The image tool as a user runs it: what it writes, what it refuses, and that a refusal leaves
// every input and every older output as it was, with nothing added beside them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/process.hpp"
#include "image/linker.hpp"
#include "image/payload.hpp"
#include "tests/image/mkimage_fixture.hpp"
#include "tests/support/test_data.hpp"

namespace marlune::image {
namespace {

Bytes lzma_header(uint8_t properties, uint64_t size) {
  Bytes h = {properties, 0, 0, 0x80, 0};
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return h;
}

// The range-coded data begins with 0, as every encoder's does.
Bytes with_data(Bytes header, size_t data_bytes) {
  header.push_back(0);
  header.resize(header.size() + data_bytes - 1, 0x5A);
  return header;
}

Bytes with_size(Bytes stream, uint64_t size) {
  for (int i = 0; i < 8; ++i) stream[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  return stream;
}

Bytes resized(Bytes stream, size_t size) {
  stream.resize(size);
  return stream;
}

Bytes flipped(Bytes stream, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i) stream[i] ^= 0xA5;
  return stream;
}

Bytes stream_of(const Bytes& kernel, LzmaProperties properties = {}) {
  EncoderSettings settings;
  settings.properties = properties;
  return compress_kernel(kernel, settings).value();
}

// Bytes that no encoder can shrink.
Bytes random_bytes(size_t size) {
  Bytes bytes(size);
  std::mt19937 random(17);
  for (size_t i = 0; i < size; i += 4) {
    const uint32_t word = random();
    for (size_t b = 0; b < 4 && i + b < size; ++b) bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return bytes;
}

// A valid stream of random bytes, encoded as fast as the encoder goes, since nothing can shrink
// them.
Bytes incompressible_stream(const Bytes& kernel) {
  EncoderSettings settings;
  settings.level = 0;
  settings.fast_bytes = 5;
  settings.match_cycles = 1;
  settings.dictionary_size = 1 << 16;
  return compress_kernel(kernel, settings).value();
}

TEST_F(MkimageTest, WritesTheImageFileAndOnRequestTheRawImageAndTheLinkedLoader) {
  std::vector<uint8_t> kernel(70000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i % 251);
  write("kernel.bin", kernel);
  host::ProgramRun run = mkimage({path("kernel.bin"), path("image.elf"), "--raw-image",
                                  path("loader.bin"), "--linked-loader", path("loader.elf")});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(files(), (std::vector<std::string>{"image.elf", "kernel.bin", "loader.bin", "loader.elf"}));

  const std::string image_bytes = text_of("image.elf"), raw_bytes = text_of("loader.bin");
  ASSERT_GT(image_bytes.size(), 0x1000 + raw_bytes.size());
  EXPECT_TRUE(std::equal(raw_bytes.begin(), raw_bytes.end(), image_bytes.begin() + 0x1000));
}

// The link's scratch folder goes under TMPDIR when a folder can be made there, else under /tmp;
// no TMPDIR stops the build, and the build leaves nothing in it.
TEST_F(MkimageTest, BuildsWhateverTmpdirHolds) {
  write("kernel.bin", test::kernel_like(3000, 4));
  fs::create_directory(path("tmp"));
  write_text("a file", "not a folder");
  const char* const old = getenv("TMPDIR");
  const std::string old_tmpdir = old ? old : "";
  struct Case {
    const char* what;
    std::string tmpdir;
  } cases[] = {
      {"a folder", path("tmp")},
      {"missing", "/nonexistent"},
      {"naming a file", path("a file")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    fs::remove(path("image.elf"));
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const host::ProgramRun run = mkimage({path("kernel.bin"), path("image.elf")});
    if (old) setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(": 3000-byte kernel, "), std::string::npos) << c.what << ": " << run.output;
    EXPECT_EQ(files(), (std::vector<std::string>{"a file", "image.elf", "kernel.bin", "tmp"})) << c.what;
    EXPECT_EQ(text_of("a file"), "not a folder") << c.what;
  }
}

// The success line gives the kernel's real size, for a ready stream too.
TEST_F(MkimageTest, TellsTheKernelsSize) {
  const Bytes kernel = test::kernel_like(5000, 1);
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;
  } cases[] = {
      {"a raw kernel", "kernel.bin", kernel},
      {"a stream with its size", "kernel.lzma", stream_of(kernel)},
      {"a stream of unknown size", "unknown.lzma",
       test::through_tool({"xz", "--format=lzma", "-c"}, kernel)},
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    host::ProgramRun run = mkimage({path(c.name), path("image.elf")});
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(path("image.elf") + ": 5000-byte kernel, "), std::string::npos)
        << c.what << ": " << run.output;
  }
}

// Each refusal names the kernel and the reason, and leaves the older image file and the kernel
// as they were, with no other file added.
TEST_F(MkimageTest, RefusalsNameTheFileAndTheReasonAndLeaveNoOutput) {
  const Bytes good = stream_of(test::kernel_like(20000, 2));
  const std::string good_end = std::to_string(good.size());
  // A kernel's first instructions, then more of its kind.
  Bytes raw_kernel = {
      0x25, 0x80, 0x80, 0x00,  // move s0, a0
      0x25, 0x88, 0xA0, 0x00,  // move s1, a1
      0x25, 0x90, 0xC0, 0x00,  // move s2, a2
      0x25, 0x98, 0xE0, 0x00,  // move s3, a3
      0x00, 0x81, 0x1D, 0x3C,  // lui sp, 0x8100
  };
  const Bytes rest = test::kernel_like(20000, 3);
  raw_kernel.insert(raw_kernel.end(), rest.begin(), rest.end());
  fs::create_directory(path("a folder"));
  {
    std::ofstream(path("huge.img"));
    fs::resize_file(path("huge.img"), uint64_t{1} << 30);  // sparse: no memory, no disk
  }
  struct Case {
    const char* what;
    std::string kernel;  // a name in the folder, or an absolute path
    Bytes bytes;         // written to the name first unless empty
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {"a payload shorter than its header", "short.lzma", Bytes(12, 0), {},
       "shorter than its 13-byte header"},
      {"properties byte 225", "bad.lzma", with_data(lzma_header(225, 100), 64), {},
       "properties byte 225 is invalid"},
      {"a kernel over the limit", "big.lzma", with_data(lzma_header(0x6D, 0x01FFF001), 64), {},
       "larger than 0x1FFF000"},
      {"a raw kernel over the limit", "big.bin", Bytes(0x01FFF001), {}, "larger than 0x1FFF000"},
      {"prob_table beyond the RAM", "wide.lzma", stream_of(test::kernel_like(1000, 3), {8, 4, 4}),
       {"--ram-size", "36M"},
       "prob_table would end beyond the RAM"},
      {"prob_table beyond the RAM, with its figures", "wide.lzma",
       stream_of(test::kernel_like(1000, 3), {8, 4, 4}), {"--ram-size", "36M"},
       "for lc 8 + lp 4 it ends at 0x82C"},  // 12 MiB of table from just above the image
      {"prob_table beyond the RAM, with the RAM", "wide.lzma",
       stream_of(test::kernel_like(1000, 3), {8, 4, 4}), {"--ram-size", "36M"},
       "the RAM ends at 0x82400000 (0x2400000 bytes from 0x80000000); it needs a RAM of at "
       "least 0x2C"},
      {"an empty raw kernel", "empty.bin", {}, {}, "the kernel is empty"},
      {"a stream whose size is 0", "empty.lzma", with_size(good, 0), {}, "the kernel is empty"},
      {"a header alone", "alone.lzma", lzma_header(0x5D, 1000), {},
       "LZMA data cut short at offset 13, after 0 of 1000 bytes"},
      {"a truncated stream", "cut.lzma", resized(good, good.size() - 20), {},
       "LZMA data cut short at offset "},
      {"a corrupt stream", "corrupt.lzma", flipped(good, 100, 40), {},
       "corrupt LZMA data: decoding fails at offset "},
      {"a gzip file", "kernel.gz.lzma",
       test::through_tool({"gzip", "-c"}, test::kernel_like(20000, 2)), {},
       "does not look like an .lzma stream"},
      {"a raw kernel", "raw.lzma", raw_kernel, {}, "does not look like an .lzma stream"},
      {"a raw kernel given as --lzma", "raw.bin", raw_kernel, {"--lzma"},
       "does not look like an .lzma stream"},
      {"a size smaller than the data", "smaller.lzma", with_size(good, 19000), {},
       "LZMA data goes on past the stated size of 19000 bytes"},
      {"data after the stream's end", "longer.lzma", resized(good, good.size() + 3), {},
       "goes on past the stated size of 20000 bytes: 3 bytes from offset " + good_end},
      {"a folder", "a folder", {}, {}, "a folder: is a directory"},
      {"a device that never ends", "/dev/zero", {}, {}, "/dev/zero: larger than "},
      {"a file far larger than any kernel", "huge.img", {}, {}, "huge.img: larger than "},
  };
  for (const Case& c : cases) {
    const bool written_here = c.kernel.ends_with(".bin") || c.kernel.ends_with(".lzma");
    if (written_here) write(c.kernel, c.bytes);
    expect_refusal(c.what, c.kernel, c.options, c.reason);
    if (written_here) fs::remove(path(c.kernel));
  }
}

// Apart from the other refusals since its kernels take seconds to make: random bytes, which
// fit below the link address but, compressed, make a relocation range longer than that room,
// whether they come as a stream or raw (compressed with a small dictionary, which is faster).
TEST_F(MkimageTest, RefusesAKernelTooLongForTheRelocationRange) {
  const Bytes kernel = random_bytes(0x01FF0000);
  const Bytes stream = incompressible_stream(kernel);
  write("long.lzma", stream);
  write("long.bin", kernel);
  const std::string limits = "), more than 0x1FFF000, the most that can be loaded at 0x80001000 "
                             "without overlapping its copy at 0x82000000";
  struct Case {
    const char* what;
    std::string kernel;
    std::vector<std::string> options;
    std::vector<std::string> reasons;
  } cases[] = {
      {"a stream", "long.lzma", {},
       {"relocation range too long: 0x", " bytes (a payload of " + std::to_string(stream.size()) +
                                             " bytes from 0x8200",
        limits}},
      {"a raw kernel", "long.bin", {"--dict-size", "4K"},
       {"relocation range too long: 0x", " bytes (a payload of ", limits}},
  };
  for (const Case& c : cases) expect_refusal(c.what, c.kernel, c.options, c.reasons);
}

// No output may be an input or another output: whatever path leads to it, the kernel, the loader
// object and the link script survive, and two outputs never overwrite each other.
TEST_F(MkimageTest, RefusesAnOutputThatIsAnInputOrAnotherOutput) {
  write("kernel.bin", test::kernel_like(3000, 4));
  fs::copy_file(LinkInputs::from_build().loader_object, path("loader.o"));
  fs::copy_file(LinkInputs::from_build().link_script, path("loader.ld"));
  fs::create_symlink(path("kernel.bin"), path("kernel link"));
  fs::create_hard_link(path("kernel.bin"), path("kernel second name"));
  fs::create_directory(path("sub"));
  const std::string kernel = path("kernel.bin"), image = path("image.elf");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"the image file is the kernel", {kernel, kernel}, "the image file would overwrite the kernel"},
      {"the raw image is the kernel", {kernel, image, "--raw-image", kernel},
       "the raw image would overwrite the kernel"},
      {"the linked loader is the kernel", {kernel, image, "--linked-loader", kernel},
       "the linked loader would overwrite the kernel"},
      {"through a symbolic link", {kernel, path("kernel link")}, "would overwrite the kernel"},
      {"through a second name", {kernel, path("kernel second name")}, "would overwrite the kernel"},
      {"through another spelling", {kernel, path("sub/../kernel.bin")}, "would overwrite the kernel"},
      {"the loader object", {kernel, path("loader.o"), "--loader-object", path("loader.o")},
       "would overwrite the loader object"},
      {"the link script", {kernel, image, "--raw-image", path("loader.ld"), "--link-script",
                           path("loader.ld")},
       "would overwrite the link script"},
      {"two outputs at one path", {kernel, image, "--raw-image", image},
       "given as both the image file and the raw image"},
      {"two outputs at one path spelt twice",
       {kernel, image, "--linked-loader", path("sub/../image.elf")},
       "given as both the image file and the linked loader"},
  };
  for (const Case& c : cases) {
    write_text("image.elf", "old");
    const std::vector<std::string> before = files();
    const std::string kernel_bytes = text_of("kernel.bin"), object = text_of("loader.o"),
                      script = text_of("loader.ld");
    host::ProgramRun run = mkimage(c.args);
    EXPECT_EQ(run.exit_status, 1) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.what << ": " << run.output;
    EXPECT_EQ(files(), before) << c.what;
    EXPECT_EQ(text_of("image.elf"), "old") << c.what;
    EXPECT_EQ(text_of("kernel.bin"), kernel_bytes) << c.what;
    EXPECT_EQ(text_of("loader.o"), object) << c.what;
    EXPECT_EQ(text_of("loader.ld"), script) << c.what;
  }
}

TEST_F(MkimageTest, UsageErrorsAndTheNumberSyntax) {
  write("kernel.bin", {1, 2, 3});
  write_text("garbage.o", "not an object");
  write_text("notes.ld", "This is not a link script.\n");
  // The loader itself, but with its entry renamed: a relocatable MIPS object that is no loader.
  const LinkInputs build = LinkInputs::from_build();
  write("no-startup.o", test::through_tool({build.objcopy, "--redefine-sym", "startup=not_startup",
                                            "IN", "OUT"},
                                           host::read_file(build.loader_object, 64u << 20).value()));
  fs::create_directory(path("a folder"));
  const std::string kernel = path("kernel.bin"), image = path("image.elf");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{}, 64, "needs a KERNEL and an IMAGE_FILE"},
      {{kernel}, 64, "needs a KERNEL and an IMAGE_FILE"},
      {{kernel, image, "--lc", "9"}, 64, "--lc needs a number from 0 to 8"},
      {{kernel, image, "--pb", "x"}, 64, "--pb needs a number"},
      {{kernel, image, "--frobnicate"}, 64, "marlune-mkimage: unknown option --frobnicate\n"},
      {{kernel, image, "-x"}, 64, "marlune-mkimage: unknown option -x\n"},
      // A value missing at the end of the line.
      {{kernel, image, "--raw-image"}, 64, "marlune-mkimage: --raw-image needs a value\n"},
      {{kernel, image, "--lc"}, 64, "marlune-mkimage: --lc needs a value\n"},
      {{kernel, image, "--ld"}, 64, "marlune-mkimage: --ld needs a value\n"},
      // An empty path names no file: never taken as "not asked for".
      {{kernel, image, "--raw-image", ""}, 64, "--raw-image needs a non-empty file name"},
      {{kernel, image, "--linked-loader", ""}, 64, "--linked-loader needs a non-empty file name"},
      {{kernel, image, "--loader-object", ""}, 64, "--loader-object needs a non-empty file name"},
      {{kernel, image, "--link-script", ""}, 64, "--link-script needs a non-empty file name"},
      {{kernel, image, "--ld", ""}, 64, "--ld needs a non-empty program"},
      {{kernel, image, "--objcopy", ""}, 64, "--objcopy needs a non-empty program"},
      {{"", image}, 64, "KERNEL needs a non-empty file name"},
      {{kernel, ""}, 64, "IMAGE_FILE needs a non-empty file name"},
      {{path("missing.bin"), image}, 1, "missing.bin: cannot read"},
      {{path("a folder"), image}, 1, "a folder: is a directory"},
      // Never octal: "010" is ten, "08" is eight.
      {{kernel, image, "--lc", "010"}, 64, "--lc needs a number from 0 to 8"},
      {{kernel, image, "--lc", "08"}, 0, "3-byte kernel"},
      {{kernel, image, "--lc", " -18446744073709551615"}, 64, "--lc needs a number"},
      {{kernel, image, "--lc", "-0"}, 64, "--lc needs a number"},
      {{kernel, image, "--dict-size", "0x40000000000400K"}, 64, "--dict-size needs a number"},
      {{kernel, image, "--dict-size", "64K"}, 0, "3-byte kernel"},
      {{kernel, image, "--ram-size", "0"}, 64, "--ram-size: RAM size 0x0 must be a non-zero"},
      {{kernel, image, "--ram-size", "0x1001"}, 64, "multiple of 4 KiB, at most 0x1E000000"},
      {{kernel, image, "--ram-size", "0x1E001000"}, 64, "--ram-size: RAM size 0x1E001000"},
      {{kernel, image, "--ram-size", "0x1E000000"}, 0, "3-byte kernel"},
      // A bad link input is named as itself, not as the kernel.
      {{kernel, image, "--loader-object", path("garbage.o")}, 1,
       "marlune-mkimage: " + path("garbage.o") + ": not a loader object"},
      {{kernel, image, "--loader-object", path("missing.o")}, 1,
       "marlune-mkimage: " + path("missing.o") + ": cannot read: No such file or directory"},
      {{kernel, image, "--link-script", path("a folder")}, 1,
       "marlune-mkimage: " + path("a folder") + ": is a directory"},
      // Inputs that fail inside the link are named with the link tool's words.
      {{kernel, image, "--link-script", path("notes.ld")}, 1,
       "marlune-mkimage: " + path("notes.ld") + ": the link failed: " + build.ld + ": " +
           path("notes.ld") + ":1: syntax error"},
      {{kernel, image, "--loader-object", path("no-startup.o")}, 1,
       "marlune-mkimage: " + path("no-startup.o") + ": the link failed: " + build.ld + ": "},
      {{kernel, image, "--loader-object", path("no-startup.o")}, 1,
       "undefined symbol `startup' referenced in expression"},
      // A link tool that cannot run or fails is named, with its reason.
      {{kernel, image, "--ld", path("no-ld")}, 1,
       "marlune-mkimage: the link failed: cannot run " + path("no-ld") + ": No such file or directory"},
      {{kernel, image, "--objcopy", "false"}, 1,
       "marlune-mkimage: the link failed: false: failed with exit status 1"},
  };
  for (const Case& c : cases) {
    host::ProgramRun run = mkimage(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += " '" + arg + "'";
    EXPECT_EQ(run.exit_status, c.status) << shown << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << shown << ": " << run.output;
    if (c.status == 64) {
      EXPECT_NE(run.output.find("\nusage: marlune-mkimage "), std::string::npos)
          << shown << ": " << run.output;
    }
    fs::remove(image);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"a folder", "garbage.o", "kernel.bin", "no-startup.o",
                                               "notes.ld"}));
}

// What mkimage says on standard output is part of its work: when it cannot be written, the
// build still writes its files, then tells standard output's error and exits 1.
TEST_F(MkimageTest, AnErrorWritingStandardOutputIsAnError) {
  write("kernel.bin", test::kernel_like(3000, 7));
  const std::string kernel = path("kernel.bin"), image = path("image.elf");
  ASSERT_EQ(mkimage({kernel, image}).exit_status, 0);
  const std::string built = text_of("image.elf");
  fs::remove(image);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdout_path;
    int status;
    std::string says;      // on standard error, or on standard output when it is a file here
    bool writes_the_image;
  } cases[] = {
      {"a build, standard output a file", {kernel, image}, path("out.txt"), 0,
       image + ": 3000-byte kernel, ", true},
      {"a build, standard output full", {kernel, image}, "/dev/full", 1,
       "marlune-mkimage: standard output: cannot write: No space left on device\n", true},
      {"--help, standard output a file", {"--help"}, path("out.txt"), 0, "usage: marlune-mkimage",
       false},
      {"--help, standard output full", {"--help"}, "/dev/full", 1,
       "marlune-mkimage: standard output: cannot write: No space left on device\n", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), MARLUNE_MKIMAGE);
    const host::ProgramRun run = host::run_program(args, {"", c.stdout_path}).value();
    EXPECT_EQ(run.exit_status, c.status) << c.what << ": " << run.output;
    const std::string said = c.status == 0 ? text_of("out.txt") : run.output;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
    if (c.status == 0) {
      EXPECT_EQ(run.output, "") << c.what;
    }
    if (c.writes_the_image) {
      EXPECT_EQ(text_of("image.elf"), built) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(image)) << c.what;
    }
    fs::remove(image);
    fs::remove(path("out.txt"));
  }
}

}  // namespace
}  // namespace marlune::image
