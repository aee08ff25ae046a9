// marlune-mkimage: builds a bootable image file from a kernel (raw, or a ready .lzma stream).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "host/numbers.hpp"
#include "image/builder.hpp"

using namespace marlune::image;
using marlune::Result;
using marlune::host::FileId;

namespace {

constexpr const char* kUsage =
    "usage: marlune-mkimage [options] KERNEL IMAGE_FILE\n"
    "Builds the image file IMAGE_FILE: the loader with KERNEL as its LZMA payload.\n"
    "\n"
    "  --lzma               KERNEL is a ready .lzma stream (the default for names ending .lzma)\n"
    "  --raw                KERNEL is a raw binary, compressed here (the default otherwise)\n"
    "  --lc N --lp N --pb N LZMA properties for a raw kernel (default lc 1, lp 2, pb 2)\n"
    "  --dict-size N        dictionary size for a raw kernel (default: the kernel's size)\n"
    "  --ram-size N         the board's RAM in bytes (default 64M): a non-zero multiple of 4K,\n"
    "                       at most 0x1E000000, where the UART's page begins; prob_table must fit\n"
    "  --raw-image FILE     also write the raw image\n"
    "  --linked-loader FILE also write the linked loader, with its full symbol table\n"
    "  --loader-object FILE, --link-script FILE, --ld PROGRAM, --objcopy PROGRAM\n"
    "                       link inputs (default: those of this build)\n"
    "Numbers are decimal or 0x-prefixed hexadecimal (never octal, no sign), optionally followed\n"
    "by K (times 1024) or M (times 1024 * 1024).\n"
    "No output may be an input, or another output; all outputs are written or none.\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "marlune-mkimage: %s\n%s", message.c_str(), kUsage);
  std::exit(64);
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "marlune-mkimage: %s\n", message.c_str());
  std::exit(1);
}

uint32_t number_arg(const std::string& option, const std::string& text, uint64_t max) {
  const std::optional<uint64_t> value = marlune::host::parse_number(text, max);
  if (!value) usage_error(option + " needs a number from 0 to " + std::to_string(max));
  return static_cast<uint32_t>(*value);
}

// Standard output carries the tool's report: a line lost there (a full disk, a closed
// descriptor) is an error like an output that cannot be written, told once the files are.
int close_stdout() {
  int error = 0;
  bool failed = std::ferror(stdout) != 0;
  if (std::fflush(stdout) != 0) {
    error = errno;
    failed = true;
  }
  if (std::fclose(stdout) != 0 && !failed) {
    error = errno;
    failed = true;
  }
  if (!failed) return 0;
  std::fprintf(stderr, "marlune-mkimage: standard output: cannot write%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return 1;
}

struct NamedPath {
  const char* role;
  std::string path;
};

// An output that is an input would destroy it; two outputs at one path would leave one of them.
void refuse_overlaps(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const NamedPath& input : inputs) {
      if (marlune::host::same_file(outputs[i].path, input.path)) {
        refuse(outputs[i].path + ": the " + outputs[i].role + " would overwrite the " +
               input.role + " " + input.path);
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (marlune::host::same_file(outputs[i].path, outputs[j].path)) {
        refuse(outputs[i].path + ": given as both the " + outputs[j].role + " and the " +
               outputs[i].role);
      }
    }
  }
}

// Whether standard output leads to the same file as one of the outputs.
bool stdout_is_one_of(const std::vector<NamedPath>& outputs) {
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0) return false;
  const FileId out{info.st_dev, info.st_ino};
  for (const NamedPath& output : outputs)
    if (marlune::host::file_id(output.path) == out) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  BuildOptions options;
  std::vector<std::string> positional;
  std::string raw_image_path, linked_loader_path;
  bool format_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 == argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    // An empty path names no file; for an output it would read as none asked for, and the file
    // would silently not be written.
    auto path_value = [&](const char* what) {
      std::string path = value();
      if (path.empty()) usage_error(arg + " needs a non-empty " + what);
      return path;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return close_stdout();
    } else if (arg == "--lzma" || arg == "--raw") {
      options.format = arg == "--lzma" ? KernelFormat::Lzma : KernelFormat::Raw;
      format_given = true;
    } else if (arg == "--lc") {
      options.encoder.properties.lc = number_arg(arg, value(), 8);
    } else if (arg == "--lp") {
      options.encoder.properties.lp = number_arg(arg, value(), 4);
    } else if (arg == "--pb") {
      options.encoder.properties.pb = number_arg(arg, value(), 4);
    } else if (arg == "--dict-size") {
      options.encoder.dictionary_size = number_arg(arg, value(), 1u << 27);
    } else if (arg == "--ram-size") {
      options.ram_size = number_arg(arg, value(), UINT32_MAX);
      if (Result<void> ram = check_ram_size(options.ram_size); !ram)
        usage_error("--ram-size: " + ram.error());
    } else if (arg == "--raw-image") {
      raw_image_path = path_value("file name");
    } else if (arg == "--linked-loader") {
      linked_loader_path = path_value("file name");
    } else if (arg == "--loader-object") {
      options.link.loader_object = path_value("file name");
    } else if (arg == "--link-script") {
      options.link.link_script = path_value("file name");
    } else if (arg == "--ld") {
      options.link.ld = path_value("program");
    } else if (arg == "--objcopy") {
      options.link.objcopy = path_value("program");
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) usage_error("needs a KERNEL and an IMAGE_FILE");
  if (positional[0].empty()) usage_error("KERNEL needs a non-empty file name");
  if (positional[1].empty()) usage_error("IMAGE_FILE needs a non-empty file name");
  const std::string& kernel_path = positional[0];
  if (!format_given && kernel_path.ends_with(".lzma")) options.format = KernelFormat::Lzma;

  std::vector<NamedPath> outputs = {{"image file", positional[1]}};
  if (!raw_image_path.empty()) outputs.push_back({"raw image", raw_image_path});
  if (!linked_loader_path.empty()) outputs.push_back({"linked loader", linked_loader_path});
  refuse_overlaps({{"kernel", kernel_path},
                   {"loader object", options.link.loader_object},
                   {"link script", options.link.link_script}},
                  outputs);
  // The link inputs are linked first around a payload of the library's own, so that what fails
  // there is named as themselves, not as the kernel.
  Result<Layout> layout = link_layout(options.link);
  if (!layout) refuse(layout.error());

  Result<std::vector<uint8_t>> kernel = marlune::host::read_file(kernel_path, kKernelFileSizeLimit);
  if (!kernel) refuse(kernel.error());
  Result<BuiltImage> image = build_image(*kernel, options, *layout);
  if (!image) refuse(kernel_path + ": " + image.error());

  marlune::host::OutputSet files;
  files.add(positional[1], image->image_file);
  if (!raw_image_path.empty()) files.add(raw_image_path, image->raw_image);
  if (!linked_loader_path.empty()) files.add(linked_loader_path, image->linked_loader);
  // When standard output is itself an output (IMAGE_FILE /dev/stdout on a pipe), its reader
  // must get that output alone: the report goes to standard error.
  FILE* const report = stdout_is_one_of(outputs) ? stderr : stdout;
  if (Result<void> written = files.commit(); !written) refuse(written.error());
  std::fprintf(report, "%s: %llu-byte kernel, %zu-byte payload, raw image %zu bytes\n",
               positional[1].c_str(), static_cast<unsigned long long>(image->kernel_size),
               image->payload.size(), image->raw_image.size());
  return close_stdout();
}
