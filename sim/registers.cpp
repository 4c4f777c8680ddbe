// Register access to the A16 configuration space: viIn/viOut, viMoveIn/
// viMoveOut, and a mapped window with viPeek/viPoke. The space is 64 bytes of
// 16-bit registers in VXI byte order (big-endian: the high byte at the even
// address, the high word of a 32-bit access at the lower offset). The
// configuration registers (0x00..0x1F) are read-only here, so writes to them
// are ignored; the device-dependent registers (0x20..0x3F) hold what is
// written. The bus carries 8-, 16- and 32-bit transfers; 64-bit ones give
// VI_ERROR_NSUP_WIDTH.
#include "chassis.h"

#include <sys/mman.h>

#include <cstring>

#include "chassis_util.h"

namespace kxsim {

namespace {

// Moves longer than this are refused rather than left to run for hours.
constexpr ViBusSize kMoveLimit = 1u << 24;

uint64_t swap_bytes(uint64_t v, unsigned width) {
    uint64_t out = 0;
    for (unsigned i = 0; i < width; ++i) out |= ((v >> (8 * i)) & 0xFF) << (8 * (width - 1 - i));
    return out;
}

// The checks every access makes, in the order VISA reports them.
ViStatus check_access(ViUInt16 space, ViBusAddress offset, unsigned width) {
    if (space != VI_A16_SPACE) return VI_ERROR_INV_SPACE;  // the devices have no A24/A32 memory
    if (width > 4) return VI_ERROR_NSUP_WIDTH;
    if (offset >= kConfigSpace || offset + width > kConfigSpace) return VI_ERROR_INV_OFFSET;
    if (offset % width != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    return VI_SUCCESS;
}

// The offset in the A16 space of an access of `width` bytes at `address`,
// when every byte of it lies inside the session's window and it is aligned.
// Measured from the window's start after comparing with it, so that no
// address below, above or far from the window can wrap into it.
bool window_offset(const Object& o, ViAddr address, unsigned width, unsigned& offset) {
    const Window& w = o.window;
    if (!w.mapped || width == 0 || width > 4) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(w.page) + w.base;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (a < start) return false;
    const uintptr_t into = a - start;
    if (into >= w.size || width > w.size - into) return false;
    const uintptr_t at = w.base + into;  // < kConfigSpace: the window lies inside the space
    if (at % width != 0) return false;
    offset = static_cast<unsigned>(at);
    return true;
}

}  // namespace

uint16_t Chassis::response_register(const Instrument& inst) const {
    if (inst.stuck_response >= 0) return static_cast<uint16_t>(inst.stuck_response);
    uint16_t value = inst.device->response_register();
    if (inst.forced_active || inst.held_pos < inst.held.size()) value |= kResponseReplyBits;
    return value;
}

uint16_t Chassis::read_register(const Instrument& inst, unsigned offset) const {
    switch (offset) {
    case 0x00:  // ID: message-based device class, A16 only, manufacturer
        return static_cast<uint16_t>(0xB000 | (inst.config.manufacturer_id & 0x0FFF));
    case 0x02:  // Device Type: the model code
        return inst.config.model_code;
    case 0x04:  // Status: MODID* high, Ready, Passed (clear after a failed self-test)
        return inst.self_test_failed ? 0x4008 : 0x400C;
    case 0x0A:
        return response_register(inst);
    default:
        if (offset >= kDeviceRegisters) return inst.device_registers[(offset - kDeviceRegisters) / 2];
        return 0xFFFF;  // offset, protocol and data registers: not modelled
    }
}

void Chassis::write_register(Instrument& inst, unsigned offset, uint16_t value) {
    if (offset >= kDeviceRegisters) inst.device_registers[(offset - kDeviceRegisters) / 2] = value;
}

// A transfer of 1, 2 or 4 bytes at an offset aligned to its width.
uint64_t Chassis::read_bus(const Instrument& inst, unsigned offset, unsigned width) const {
    if (width == 1) {
        uint16_t word = read_register(inst, offset & ~1u);
        return offset & 1 ? word & 0xFF : word >> 8;
    }
    if (width == 2) return read_register(inst, offset);
    return (uint64_t{read_register(inst, offset)} << 16) | read_register(inst, offset + 2);
}

void Chassis::write_bus(Instrument& inst, unsigned offset, unsigned width, uint64_t value) {
    if (width == 1) {
        unsigned even = offset & ~1u;
        uint16_t word = read_register(inst, even);
        word = offset & 1 ? static_cast<uint16_t>((word & 0xFF00) | (value & 0xFF))
                          : static_cast<uint16_t>((word & 0x00FF) | ((value & 0xFF) << 8));
        write_register(inst, even, word);
    } else if (width == 2) {
        write_register(inst, offset, static_cast<uint16_t>(value));
    } else {
        write_register(inst, offset, static_cast<uint16_t>(value >> 16));
        write_register(inst, offset + 2, static_cast<uint16_t>(value));
    }
}

ViStatus Chassis::in(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, void* value) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (ViStatus st = check_access(space, offset, width); st != VI_SUCCESS) return st;
    if (!value) return VI_ERROR_INV_PARAMETER;
    uint64_t v = read_bus(*o->inst, static_cast<unsigned>(offset), width);
    if (o->src_order == VI_LITTLE_ENDIAN) v = swap_bytes(v, width);
    std::memcpy(value, &v, width);  // little-endian host: the low bytes
    return VI_SUCCESS;
}

ViStatus Chassis::out(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, uint64_t value) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (ViStatus st = check_access(space, offset, width); st != VI_SUCCESS) return st;
    if (o->dest_order == VI_LITTLE_ENDIAN) value = swap_bytes(value, width);
    write_bus(*o->inst, static_cast<unsigned>(offset), width, value);
    return VI_SUCCESS;
}

// Block moves step by one element (increment 1) or stay on one register
// (increment 0, a FIFO); every element is checked against the space first.
ViStatus Chassis::move_in(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, ViBusSize length,
                          void* buf) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (ViStatus st = check_access(space, offset, width); st != VI_SUCCESS) return st;
    if (length == 0) return VI_SUCCESS;
    if (length > kMoveLimit) return VI_ERROR_INV_LENGTH;
    if (!buf) return VI_ERROR_USER_BUF;
    const unsigned step = o->src_increment ? width : 0;
    if (step && offset + length * width > kConfigSpace) return VI_ERROR_INV_OFFSET;
    auto* out = static_cast<unsigned char*>(buf);
    for (ViBusSize i = 0; i < length; ++i) {
        uint64_t v = read_bus(*o->inst, static_cast<unsigned>(offset + i * step), width);
        if (o->src_order == VI_LITTLE_ENDIAN) v = swap_bytes(v, width);
        std::memcpy(out + i * width, &v, width);
    }
    return VI_SUCCESS;
}

ViStatus Chassis::move_out(ViSession vi, ViUInt16 space, ViBusAddress offset, unsigned width, ViBusSize length,
                           const void* buf) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (ViStatus st = check_access(space, offset, width); st != VI_SUCCESS) return st;
    if (length == 0) return VI_SUCCESS;
    if (length > kMoveLimit) return VI_ERROR_INV_LENGTH;
    if (!buf) return VI_ERROR_USER_BUF;
    const unsigned step = o->dest_increment ? width : 0;
    if (step && offset + length * width > kConfigSpace) return VI_ERROR_INV_OFFSET;
    const auto* in = static_cast<const unsigned char*>(buf);
    for (ViBusSize i = 0; i < length; ++i) {
        uint64_t v = 0;
        std::memcpy(&v, in + i * width, width);
        if (o->dest_order == VI_LITTLE_ENDIAN) v = swap_bytes(v, width);
        write_bus(*o->inst, static_cast<unsigned>(offset + i * step), width, v);
    }
    return VI_SUCCESS;
}

ViStatus Chassis::map_address(ViSession vi, ViUInt16 space, ViBusAddress base, ViBusSize size, ViBoolean access,
                              ViPAddr address) {
    Object* o = nullptr;
    if (ViStatus st = io_session(vi, o); st != VI_SUCCESS) return st;
    if (space != VI_A16_SPACE) return VI_ERROR_INV_SPACE;
    if (o->window.mapped) return VI_ERROR_WINDOW_MAPPED;
    if (base >= kConfigSpace) return VI_ERROR_INV_OFFSET;
    if (size == 0 || size > kConfigSpace - base) return VI_ERROR_INV_SIZE;
    if (access != VI_FALSE) return VI_ERROR_INV_ACC_MODE;
    if (!address) return VI_ERROR_INV_PARAMETER;
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return VI_ERROR_ALLOC;
    o->window = Window{true, base, size, page};
    *address = static_cast<char*>(page) + base;
    return VI_SUCCESS;
}

void Chassis::unmap_window(Object& o) {
    if (o.window.page) munmap(o.window.page, 4096);
    o.window = Window{};
}

ViStatus Chassis::unmap_address(ViSession vi) {
    Object* o = nullptr;
    if (ViStatus st = session_of(vi, o); st != VI_SUCCESS) return st;
    if (!o->window.mapped) return VI_ERROR_WINDOW_NMAPPED;
    unmap_window(*o);
    return VI_SUCCESS;
}

// viPeek and viPoke report nothing: an address outside the session's window
// (or no window, or a lock held elsewhere) reads all ones, as a VXI read
// that nobody answers does, and writes nowhere.
void Chassis::peek(ViSession vi, ViAddr address, unsigned width, void* value) {
    if (!value) return;
    uint64_t v = ~uint64_t{0};
    Object* o = nullptr;
    unsigned at = 0;
    if (io_session(vi, o) == VI_SUCCESS && window_offset(*o, address, width, at)) {
        v = read_bus(*o->inst, at, width);
        if (o->win_order == VI_LITTLE_ENDIAN) v = swap_bytes(v, width);
    }
    std::memcpy(value, &v, width);
}

void Chassis::poke(ViSession vi, ViAddr address, unsigned width, uint64_t value) {
    Object* o = nullptr;
    unsigned at = 0;
    if (io_session(vi, o) != VI_SUCCESS || !window_offset(*o, address, width, at)) return;
    if (o->win_order == VI_LITTLE_ENDIAN) value = swap_bytes(value, width);
    write_bus(*o->inst, at, width, value);
}

}  // namespace kxsim
