/*
 * Builds a minidump of the faulting thread and writes it to a descriptor. WriteMinidump first
 * reserves the header and a zeroed stream directory. It then appends one register context, a
 * one-thread list, an exception stream, the module list, a one-range memory list, system
 * information and the raw /proc maps, status and auxv text to an in-memory DumpImage. The stack's
 * file offset is known only once everything else has been appended. At that point the thread
 * record, memory descriptor, directory and header are patched in place, and the image, alignment
 * padding and live stack bytes are written in that order.
 */
#include "platform/crash/minidump_writer.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/file_system.h"

namespace platform::crash {
namespace {

// The file's records, laid out byte for byte as the minidump format defines them.
#pragma pack(push, 4)
struct Location {
    // Byte length of a piece of the dump, and its offset from the start of the file.
    uint32_t size;
    uint32_t rva;
};
struct MemoryDescriptor {
    uint64_t start;
    Location memory;
};
struct Header {
    uint32_t signature;
    uint32_t version;
    uint32_t stream_count;
    uint32_t directory_rva;
    uint32_t checksum;
    uint32_t time_date_stamp;
    uint64_t flags;
};
struct DirectoryEntry {
    uint32_t stream_type;
    Location location;
};
struct ThreadRecord {
    uint32_t thread_id;
    uint32_t suspend_count;
    uint32_t priority_class;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    Location context;
};
struct ExceptionStream {
    uint32_t thread_id;
    uint32_t alignment;
    uint32_t code;
    uint32_t flags;
    uint64_t nested_record;
    uint64_t address;
    uint32_t parameter_count;
    uint32_t unused;
    uint64_t information[15];
    Location context;
};
struct ModuleRecord {
    uint64_t base;
    uint32_t size;
    uint32_t checksum;
    uint32_t time_date_stamp;
    uint32_t name_rva;
    uint32_t version_info[13];
    Location cv_record;
    Location misc_record;
    uint64_t reserved[2];
};
struct SystemInfo {
    uint16_t processor_architecture;
    uint16_t processor_level;
    uint16_t processor_revision;
    uint8_t processor_count;
    uint8_t product_type;
    uint32_t major_version;
    uint32_t minor_version;
    uint32_t build_number;
    uint32_t platform_id;
    uint32_t csd_version_rva;
    uint16_t suite_mask;
    uint16_t reserved;
    uint32_t vendor_id[3];
    uint32_t version_information;
    uint32_t feature_information;
    uint32_t amd_extended_features;
};
struct ContextAmd64 {
    uint64_t home[6];
    uint32_t context_flags;
    uint32_t mx_csr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t debug_registers[6];
    // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15
    uint64_t integer[16];
    uint64_t rip;
    uint8_t fxsave[512];
    uint8_t vector_registers[26 * 16];
    uint64_t vector_control;
    uint64_t debug_control;
    uint64_t last_branch[4];
};
#pragma pack(pop)

// Checks that packing keeps each record at the size the format fixes, so a field change that
// shifts the layout fails to compile.
static_assert(sizeof(Header) == 32 && sizeof(DirectoryEntry) == 12);
static_assert(sizeof(ThreadRecord) == 48 && sizeof(ExceptionStream) == 168);
static_assert(sizeof(ModuleRecord) == 108 && sizeof(SystemInfo) == 56);
static_assert(sizeof(ContextAmd64) == 1232);
// ContextOf copies the signal's floating-point state into fxsave with one memcpy of fxsave's size,
// which needs the two sizes to be equal.
static_assert(sizeof(_libc_fpstate) == sizeof(ContextAmd64::fxsave));

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kLinuxProcStatusStream = 0x47670004;
constexpr uint32_t kLinuxAuxvStream = 0x47670008;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kElfBuildIdSignature = 0x4C457042;  // "BpEL"
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4;
constexpr uint32_t kContextFloatingPoint = 0x8;
// The x86-64 red zone below the stack pointer, which a leaf function may use without moving the
// pointer, so StackMemory starts this far below it.
constexpr uint64_t kRedZone = 128;
// The innermost part of a deep stack: lldb 14 overflows its own stack while unwinding the
// thousands of frames of a full 1 MiB of runaway recursion.
constexpr uint64_t kMaxStackBytes = 256 * 1024;

struct MemoryRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

struct LoadedModule {
    uint64_t base = 0;
    uint64_t size = 0;
    std::string path;
    std::vector<uint8_t> build_id;
};

// The dump's bytes apart from the stack memory, which goes last, straight from the stack.
class DumpImage {
  public:
    uint32_t Append(const void* data, size_t size) {
        // Each piece starts on an 8-byte boundary: with 13 bytes already held, the next piece goes
        // at offset 16, and the gap is zero-filled by resize.
        const size_t offset = (bytes_.size() + 7) & ~size_t{7};
        bytes_.resize(offset + size);
        if (size > 0) std::memcpy(bytes_.data() + offset, data, size);
        return static_cast<uint32_t>(offset);
    }
    template <typename T>
    uint32_t Append(const T& value) {
        return Append(&value, sizeof value);
    }
    // A 32-bit count directly followed by the items; item i lies at ListItemRva(rva, i).
    template <typename T>
    Location AppendList(const T* items, uint32_t count) {
        // Count and items are built in one buffer and appended at once, because two Appends would
        // pad the 4-byte count to 8 and ListItemRva would then miss the items.
        std::vector<uint8_t> list(sizeof count + count * sizeof(T));
        std::memcpy(list.data(), &count, sizeof count);
        if (count > 0) std::memcpy(list.data() + sizeof count, items, count * sizeof(T));
        return {static_cast<uint32_t>(list.size()), Append(list.data(), list.size())};
    }
    template <typename T>
    static uint32_t ListItemRva(uint32_t list_rva, uint32_t index) {
        // Item 2 of a ModuleRecord list at offset r lies at r + 4 + 2 * 108 = r + 220.
        return list_rva + static_cast<uint32_t>(sizeof(uint32_t) + index * sizeof(T));
    }
    Location AppendBlob(const std::string& data) {
        return {static_cast<uint32_t>(data.size()), Append(data.data(), data.size())};
    }
    uint32_t AppendString(const std::string& utf8);
    template <typename T>
    void Patch(uint32_t rva, const T& value) {
        std::memcpy(bytes_.data() + rva, &value, sizeof value);
    }
    // The offset the next Append would use, which is where the stack bytes land after the padding
    // that WriteMinidump writes.
    uint32_t AlignedEnd() const { return static_cast<uint32_t>((bytes_.size() + 7) & ~size_t{7}); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

std::u16string Utf16Of(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone gives the sequence length, and the mask keeps its payload bits
        // (0x1F, 0x0F or 0x07). Bytes are not validated, and a sequence cut short by the end of
        // the string keeps only the bits read.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        // Code points above the basic plane become a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

uint32_t DumpImage::AppendString(const std::string& utf8) {
    const std::u16string text = Utf16Of(utf8);
    const auto byte_length = static_cast<uint32_t>(text.size() * sizeof(char16_t));
    // The length directly followed by the characters and their terminator.
    std::vector<uint8_t> record(sizeof byte_length + byte_length + sizeof(char16_t));
    std::memcpy(record.data(), &byte_length, sizeof byte_length);
    // c_str supplies the terminating zero, which is copied along with the characters.
    std::memcpy(record.data() + sizeof byte_length, text.c_str(), byte_length + sizeof(char16_t));
    return Append(record.data(), record.size());
}

// Reads until end of file rather than by size, since /proc files report no size. A failed open
// gives an empty string, and a read error keeps what was read so far.
std::string ReadWholeFile(const char* path) {
    std::string content;
    const UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

// The part of the stack mapping from just below the stack pointer outward. After a stack
// overflow the stack pointer lies just below the mapping, whose top part is then taken.
std::optional<MemoryRange> StackMemory(const std::string& maps, uint64_t stack_pointer) {
    constexpr uint64_t kOverflowReach = 64 * 1024;
    std::optional<MemoryRange> stack;
    const char* line = maps.c_str();
    while (*line != '\0') {
        unsigned long long start = 0, end = 0;
        // Candidates end above the stack pointer and start at most 64 KiB above it. Taking the
        // lowest start picks the mapping that holds the pointer when one does, because any mapping
        // wholly above the pointer starts higher.
        if (std::sscanf(line, "%llx-%llx", &start, &end) == 2 && stack_pointer < end &&
            start <= stack_pointer + kOverflowReach && (!stack || start < stack->start)) {
            stack = MemoryRange{start, end};
        }
        const char* next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
    if (!stack) return std::nullopt;
    // Starting at the red zone and capping at kMaxStackBytes keeps the innermost frames. After an
    // overflow the pointer is below the mapping, so first becomes the mapping's start.
    const uint64_t first = std::max<uint64_t>(stack->start, stack_pointer - kRedZone);
    return MemoryRange{first, std::min<uint64_t>(stack->end, first + kMaxStackBytes)};
}

std::vector<uint8_t> BuildIdOf(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        const auto* note = reinterpret_cast<const uint8_t*>(info.dlpi_addr + segment.p_vaddr);
        const uint8_t* end = note + segment.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto* header = reinterpret_cast<const ElfW(Nhdr)*>(note);
            const uint8_t* name = note + sizeof(ElfW(Nhdr));
            // Note names and descriptors are padded to 4 bytes. The GNU build-id note's name is
            // "GNU" with its terminator, 4 bytes.
            const uint8_t* desc = name + ((header->n_namesz + 3) & ~3u);
            // A note whose descriptor runs past the segment ends the search of that segment.
            if (desc + header->n_descsz > end) break;
            if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                return {desc, desc + header->n_descsz};
            }
            note = desc + ((header->n_descsz + 3) & ~3u);
        }
    }
    return {};
}

std::string ExecutablePath() {
    char path[4096];
    // readlink adds no terminator, so the returned length bounds the string, and a failure yields
    // an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// dl_iterate_phdr calls this once per loaded object and keeps going because it returns 0. The span
// runs from the lowest page-aligned PT_LOAD address to the highest segment end. For example,
// segments at 0x1000 (size 0x500) and 0x3010 (size 0x200) give a size of 0x2210, based at
// dlpi_addr + 0x1000.
int CollectModule(dl_phdr_info* info, size_t, void* out) {
    auto& modules = *static_cast<std::vector<LoadedModule>*>(out);
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, segment.p_vaddr & ~uint64_t{0xFFF});
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    // The first object reported is taken as the executable, whose empty dlpi_name is replaced by
    // the /proc/self/exe path.
    const bool is_executable = modules.empty();
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (path.empty() && is_executable) path = ExecutablePath();
    if (high > low && !path.empty()) {
        modules.push_back({info->dlpi_addr + low, high - low, path, BuildIdOf(*info)});
    } else if (is_executable) {
        // An empty entry keeps modules non-empty so no later object is taken as the executable;
        // LoadedModules drops it along with any other pathless entry.
        modules.push_back({});  // keeps the executable's place at the front
    }
    return 0;
}

std::vector<LoadedModule> LoadedModules() {
    std::vector<LoadedModule> modules;
    dl_iterate_phdr(CollectModule, &modules);
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [](const LoadedModule& m) { return m.path.empty(); }),
                  modules.end());
    return modules;
}

ContextAmd64 ContextOf(const ucontext_t& registers) {
    ContextAmd64 context{};
    const greg_t* g = registers.uc_mcontext.gregs;
    context.context_flags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments;
    // REG_CSGSFS packs cs, gs, fs and a fourth 16-bit field in that order from the low bits; ds
    // and es stay zero.
    const auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    context.cs = static_cast<uint16_t>(segments);
    context.gs = static_cast<uint16_t>(segments >> 16);
    context.fs = static_cast<uint16_t>(segments >> 32);
    context.ss = static_cast<uint16_t>(segments >> 48);
    context.eflags = static_cast<uint32_t>(g[REG_EFL]);
    const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i) context.integer[i] = static_cast<uint64_t>(g[order[i]]);
    context.rip = static_cast<uint64_t>(g[REG_RIP]);
    // Floating-point state and its flag are set only when the signal context carries it.
    if (registers.uc_mcontext.fpregs != nullptr) {
        context.context_flags |= kContextFloatingPoint;
        context.mx_csr = registers.uc_mcontext.fpregs->mxcsr;
        std::memcpy(context.fxsave, registers.uc_mcontext.fpregs, sizeof context.fxsave);
    }
    return context;
}

SystemInfo SystemInfoOf(DumpImage& image) {
    SystemInfo info{};
    info.processor_architecture = kArchitectureAmd64;
    // The format's count field is 8 bits, so more than 255 online processors show as 255.
    info.processor_count = static_cast<uint8_t>(std::min(255L, sysconf(_SC_NPROCESSORS_ONLN)));
    info.platform_id = kPlatformLinux;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        // CPUID leaf 0 returns the vendor text in EBX, EDX, ECX order.
        info.vendor_id[0] = ebx;
        info.vendor_id[1] = edx;
        info.vendor_id[2] = ecx;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        info.version_information = eax;
        info.feature_information = edx;
        // Family is bits 8 to 11, and revision packs model and stepping: eax 0x000306C3 gives
        // level 6 and revision 0x0C03; extended family and model bits are dropped.
        info.processor_level = static_cast<uint16_t>((eax >> 8) & 0xF);
        info.processor_revision = static_cast<uint16_t>(((eax >> 4) & 0xF) << 8 | (eax & 0xF));
    }
    utsname names{};
    std::string description = "Linux";
    if (uname(&names) == 0) {
        // The first three dot-separated numbers of the release fill the version fields; any that
        // do not parse stay zero.
        std::sscanf(names.release, "%u.%u.%u", &info.major_version, &info.minor_version,
                    &info.build_number);
        description =
            std::string("Linux ") + names.release + " " + names.version + " " + names.machine;
    }
    // The description string is appended before the SystemInfo record that points at it.
    info.csd_version_rva = image.AppendString(description);
    return info;
}

// The kernel reads the memory, so a page that cannot be read fails the write (EFAULT)
// instead of faulting here; its bytes and the rest are written as zeros.
bool WriteMemory(int fd, MemoryRange range) {
    // Short writes advance through the range. On EFAULT the rest is written as zeros so the file
    // still holds as many bytes as the memory descriptor claims; any other error returns false.
    uint64_t next = range.start;
    while (next < range.end) {
        const ssize_t written =
            write(fd, reinterpret_cast<const void*>(next), static_cast<size_t>(range.end - next));
        if (written > 0) {
            next += static_cast<uint64_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EFAULT) {
            const std::vector<uint8_t> zeros(static_cast<size_t>(range.end - next));
            return WriteAll(fd, zeros.data(), zeros.size());
        } else {
            return false;
        }
    }
    return true;
}

// Names and build-id records are appended first, so the module list that refers to their offsets
// comes last. A module without a build id keeps a zero cv_record.
void AppendModuleList(DumpImage& image, std::vector<DirectoryEntry>& directory) {
    std::vector<ModuleRecord> records;
    for (const LoadedModule& module : LoadedModules()) {
        ModuleRecord record{};
        record.base = module.base;
        record.size = static_cast<uint32_t>(module.size);
        record.name_rva = image.AppendString(module.path);
        if (!module.build_id.empty()) {
            // The build-id record is the 4-byte signature followed directly by the raw build-id
            // bytes.
            std::vector<uint8_t> cv(sizeof kElfBuildIdSignature);
            std::memcpy(cv.data(), &kElfBuildIdSignature, sizeof kElfBuildIdSignature);
            cv.insert(cv.end(), module.build_id.begin(), module.build_id.end());
            record.cv_record = {static_cast<uint32_t>(cv.size()),
                                image.Append(cv.data(), cv.size())};
        }
        records.push_back(record);
    }
    directory.push_back({kModuleListStream,
                         image.AppendList(records.data(), static_cast<uint32_t>(records.size()))});
}

}  // namespace

bool WriteMinidump(int fd, const ExceptionPointers& pointers) {
    // A fault whose registers could not be captured produces no dump.
    if (pointers.record == nullptr || pointers.context == nullptr ||
        pointers.context->registers == nullptr) {
        return false;
    }
    const ExceptionRecord& fault = *pointers.record;
    const ucontext_t& registers = *pointers.context->registers;
    const auto thread_id = static_cast<uint32_t>(gettid());
    const std::string maps = ReadWholeFile("/proc/self/maps");
    const auto stack_pointer = static_cast<uint64_t>(registers.uc_mcontext.gregs[REG_RSP]);
    // With no matching mapping the range is empty, so the dump describes a zero-length stack and
    // no stack bytes are written.
    const MemoryRange stack = StackMemory(maps, stack_pointer).value_or(MemoryRange{});

    DumpImage image;
    // Must equal the number of entries pushed below. The directory is reserved right after the
    // header so the header can point at it before the streams exist.
    constexpr uint32_t kStreamCount = 8;
    image.Append(Header{});
    const std::vector<DirectoryEntry> unfilled(kStreamCount);
    const uint32_t directory_rva =
        image.Append(unfilled.data(), unfilled.size() * sizeof(DirectoryEntry));
    std::vector<DirectoryEntry> directory;

    const ContextAmd64 context = ContextOf(registers);
    // One context serves both the thread record and the exception stream.
    const Location context_location{sizeof context, image.Append(context)};

    ThreadRecord thread{};
    thread.thread_id = thread_id;
    thread.teb = static_cast<uint64_t>(pthread_self());
    // The stack's offset is left 0 here and patched once all other bytes are appended.
    thread.stack = {stack.start, {static_cast<uint32_t>(stack.end - stack.start), 0}};
    thread.context = context_location;
    const Location thread_list = image.AppendList(&thread, 1);
    directory.push_back({kThreadListStream, thread_list});

    ExceptionStream exception{};
    exception.thread_id = thread_id;
    // The signal number and its si_code fill the format's exception code and flags, and the
    // signal's si_addr is the exception address.
    exception.code = static_cast<uint32_t>(fault.signal);
    exception.flags = static_cast<uint32_t>(fault.signal_code);
    exception.address = fault.signal_address;
    exception.context = context_location;
    directory.push_back({kExceptionStream, {sizeof exception, image.Append(exception)}});

    AppendModuleList(image, directory);
    // Describes the same stack range as the thread record; AppendList copies it, so it is patched
    // separately below.
    const Location memory_list = image.AppendList(&thread.stack, 1);
    directory.push_back({kMemoryListStream, memory_list});
    const SystemInfo system = SystemInfoOf(image);
    directory.push_back({kSystemInfoStream, {sizeof system, image.Append(system)}});
    directory.push_back({kLinuxMapsStream, image.AppendBlob(maps)});
    directory.push_back(
        {kLinuxProcStatusStream, image.AppendBlob(ReadWholeFile("/proc/self/status"))});
    directory.push_back({kLinuxAuxvStream, image.AppendBlob(ReadWholeFile("/proc/self/auxv"))});
    // A count other than the reserved one would write past the directory or leave zeroed entries.
    if (directory.size() != kStreamCount) return false;

    // The stack memory follows everything else.
    thread.stack.memory.rva = image.AlignedEnd();
    // AppendList copied the records before the stack offset was known, so both copies are
    // overwritten with the final descriptor.
    image.Patch(DumpImage::ListItemRva<ThreadRecord>(thread_list.rva, 0), thread);
    image.Patch(DumpImage::ListItemRva<MemoryDescriptor>(memory_list.rva, 0), thread.stack);
    for (uint32_t i = 0; i < kStreamCount; ++i) {
        image.Patch(directory_rva + i * static_cast<uint32_t>(sizeof(DirectoryEntry)),
                    directory[i]);
    }
    Header header{};
    header.signature = kSignature;
    header.version = kVersion;
    header.stream_count = kStreamCount;
    header.directory_rva = directory_rva;
    header.time_date_stamp = static_cast<uint32_t>(std::time(nullptr));
    image.Patch(0, header);

    // Zero bytes up to the next 8-byte boundary: a 1001-byte image gets 7, putting the stack at
    // 1008 as recorded.
    const std::vector<uint8_t> padding(image.AlignedEnd() - image.bytes().size());
    // Offsets count from the first byte written here, so the dump must start at the descriptor's
    // current position and the three writes must go in this order.
    return WriteAll(fd, image.bytes().data(), image.bytes().size()) &&
           WriteAll(fd, padding.data(), padding.size()) && WriteMemory(fd, stack);
}

}  // namespace platform::crash
