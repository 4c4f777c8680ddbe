#include "shared_channel.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kxsim {

namespace {

// The region: this header in its first page, then the client's ring (to
// the server) and the server's (to the client).
struct Layout {
    uint32_t magic;
    uint32_t ring_bytes;
    SharedRing to_server;
    SharedRing to_client;
};
constexpr size_t kHeaderBytes = 4096;
static_assert(sizeof(Layout) <= kHeaderBytes);
constexpr size_t kRegionBytes = kHeaderBytes + 2 * size_t{SharedChannel::kRingBytes};
constexpr uint64_t kMask = SharedChannel::kRingBytes - 1;
static_assert((SharedChannel::kRingBytes & kMask) == 0, "the ring's size is a power of two");
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

void* map_region(int fd) {
    void* base = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    // A fork's child does not inherit the mapping: the connection is the parent's.
    madvise(base, kRegionBytes, MADV_DONTFORK);
    return base;
}

}  // namespace

std::unique_ptr<SharedChannel> SharedChannel::create(int& fd) {
    fd = memfd_create("kxsim-connection", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* base = nullptr;
    if (ftruncate(fd, kRegionBytes) == 0 && fcntl(fd, F_ADD_SEALS, kSeals) == 0) base = map_region(fd);
    if (!base) {
        close(fd);
        fd = -1;
        return nullptr;
    }
    auto* layout = new (base) Layout{kMagic, kRingBytes, {}, {}};
    (void)layout;
    return std::unique_ptr<SharedChannel>(new SharedChannel(base, kRegionBytes, true));
}

std::unique_ptr<SharedChannel> SharedChannel::attach(int fd) {
    // Sealed at this size: the server cannot take the memory away under a
    // client that is reading it.
    struct stat st{};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kRegionBytes) return nullptr;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (static_cast<unsigned>(seals) & kSeals) != kSeals) return nullptr;
    void* base = map_region(fd);
    if (!base) return nullptr;
    const auto* layout = static_cast<const Layout*>(base);
    if (layout->magic != kMagic || layout->ring_bytes != kRingBytes || layout->to_server.tail.load() != 0 ||
        layout->to_client.tail.load() != 0) {
        munmap(base, kRegionBytes);
        return nullptr;
    }
    return std::unique_ptr<SharedChannel>(new SharedChannel(base, kRegionBytes, false));
}

SharedChannel::SharedChannel(void* base, size_t size, bool server)
    : base_(base),
      size_(size),
      in_(server ? static_cast<Layout*>(base)->to_server : static_cast<Layout*>(base)->to_client),
      out_(server ? static_cast<Layout*>(base)->to_client : static_cast<Layout*>(base)->to_server),
      in_data_(static_cast<const char*>(base) + kHeaderBytes + (server ? 0 : kRingBytes)),
      out_data_(static_cast<char*>(base) + kHeaderBytes + (server ? kRingBytes : 0)) {}

SharedChannel::~SharedChannel() { munmap(base_, size_); }

// After a position moved: a peer asleep on the ring looks again.
void SharedChannel::wake(SharedRing& ring) {
    if (ring.sleepers.load() != 0) {
        ring.seq.fetch_add(1);
        futex(ring.seq, FUTEX_WAKE, INT_MAX, nullptr);
    }
}

// The sleeper counts itself before it looks a last time, and the side that
// moves a position moves it before it reads the count (both sequentially
// consistent): one of the two sees the other.
template <class Ready>
bool SharedChannel::await(SharedRing& ring, Ready&& ready, const Keep& keep) {
    if (spin_.look_for(ready)) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(keep.slice).count();
    const timespec slice{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    for (;;) {
        const uint32_t seq = ring.seq.load();
        ring.sleepers.fetch_add(1);
        const bool now = ready();
        if (!now) futex(ring.seq, FUTEX_WAIT, seq, &slice);
        ring.sleepers.fetch_sub(1);
        if (now || ready()) {
            spin_.arrived();
            return true;
        }
        if (!keep.keep_waiting(keep.context)) return false;
    }
}

ssize_t SharedChannel::read(void* buf, size_t len, const Keep& keep) {
    if (len == 0) return 0;
    if (!await(in_, [&] { return in_.tail.load() != head_; }, keep)) return -1;
    const uint64_t ready = in_.tail.load() - head_;
    if (ready > kRingBytes) return -1;  // the peer says it wrote more than the ring holds
    const size_t n = static_cast<size_t>(std::min<uint64_t>(ready, len));
    const size_t at = static_cast<size_t>(head_ & kMask);
    const size_t first = std::min(n, kRingBytes - at);
    std::memcpy(buf, in_data_ + at, first);
    std::memcpy(static_cast<char*>(buf) + first, in_data_, n - first);
    head_ += n;
    in_.head.store(head_);
    wake(in_);
    return static_cast<ssize_t>(n);
}

bool SharedChannel::write(const void* buf, size_t len, const Keep& keep) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        const auto used = [&] { return tail_ - out_.head.load(); };
        // Full: wait for room (an impossible count ends the wait, then the connection).
        if (used() == kRingBytes && !await(out_, [&] { return used() != kRingBytes; }, keep)) return false;
        const uint64_t taken = used();
        if (taken > kRingBytes) return false;  // the peer says it took what was never written
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kRingBytes - taken, len));
        const size_t at = static_cast<size_t>(tail_ & kMask);
        const size_t first = std::min(n, kRingBytes - at);
        std::memcpy(out_data_ + at, p, first);
        std::memcpy(out_data_, p + first, n - first);
        tail_ += n;
        out_.tail.store(tail_);
        wake(out_);
        p += n;
        len -= n;
    }
    return true;
}

}  // namespace kxsim
