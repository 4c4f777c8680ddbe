#include "devices.h"

#include "Kxcmp.h"

#include <algorithm>
#include <cctype>

namespace gw {
namespace {

// How a KX720 shows itself in its configuration registers.
constexpr ViUInt16 kKx720Manufacturer = kxcmp_MANUFACTURER_ID;
constexpr ViUInt16 kKx720ModelCode = kxcmp_MODEL_CODE;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Digits only, at most `max_digits`, without a sign; -1 otherwise.
long number(const std::string& s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return -1;
    }
    return std::stol(s);
}

// *IDN? once at start, with a short timeout: a device that does not answer
// is served all the same, named by its address only.
Identity ask_identity(ViSession vi) {
    Identity identity;
    visa::viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000);
    visa::viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 0);
    const char query[] = "*IDN?\n";
    ViUInt32 n = 0;
    if (visa::viWrite(vi, reinterpret_cast<ViConstBuf>(query), sizeof query - 1, &n) < VI_SUCCESS) return identity;
    char reply[256] = {};
    if (visa::viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply - 1, &n) < VI_SUCCESS) return identity;
    parse_identity(std::string(reply, n), &identity);
    return identity;
}

}  // namespace

std::string canonical_device_name(const std::string& name) {
    const std::string n = lower(name);
    if (n.rfind("inst", 0) == 0) {
        const long index = number(n.substr(4), 4);
        return index < 0 ? "" : "inst" + std::to_string(index);
    }
    for (const char* prefix : {"gpib-vxi", "vxi"}) {
        const std::string p = prefix;
        if (n.rfind(p, 0) != 0) continue;
        const auto comma = n.find(',', p.size());
        if (comma == std::string::npos) return "";
        const long board = number(n.substr(p.size(), comma - p.size()), 4);
        const long la = number(n.substr(comma + 1), 3);
        if (board < 0 || la < 0 || la > 255) return "";
        return p + std::to_string(board) + "," + std::to_string(la);
    }
    return "";
}

std::uint64_t FifoLock::enqueue() {
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    return ticket;
}

void FifoLock::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = enqueue();
    changed_.wait(lock, [&] { return turn_of(ticket); });
    queue_.pop_front();
    held_ = true;
}

bool FifoLock::try_lock_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = enqueue();
    if (!changed_.wait_until(lock, deadline, [&] { return turn_of(ticket); })) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        changed_.notify_all();  // the next in line may be free to go
        return false;
    }
    queue_.pop_front();
    held_ = true;
    return true;
}

void FifoLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

std::size_t FifoLock::waiting() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

Identity split_identity(const std::string& reply) {
    const auto trim = [](const std::string& f) {
        const auto first = f.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::string();
        return f.substr(first, f.find_last_not_of(" \t\r\n") - first + 1);
    };
    std::string fields[4];
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= reply.size(); ++i) {
        // The last field takes the rest, commas and all.
        const auto comma = i < 3 ? reply.find(',', start) : std::string::npos;
        fields[i] = trim(reply.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? reply.size() + 1 : comma + 1;
    }
    return {fields[0], fields[1], fields[2], fields[3]};
}

bool parse_identity(const std::string& reply, Identity* out) {
    if (std::count(reply.begin(), reply.end(), ',') != 3) return false;
    *out = split_identity(reply);
    return true;
}

std::string Device::title() const {
    // VXI0::24::INSTR is shown as VXI0::24.
    std::string where = resource;
    const auto suffix = where.rfind("::INSTR");
    if (suffix != std::string::npos && suffix + 7 == where.size()) where.erase(suffix);
    std::string what = identity.model;
    if (!identity.serial.empty() && identity.serial != "0") what += (what.empty() ? "" : " ") + identity.serial;
    return what.empty() ? where : what + " (" + where + ")";
}

std::string Device::names_text() const {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

void Devices::scan(ViSession rm, const std::string& expression) {
    devices_.clear();
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN] = {};
    if (visa::viFindRsrc(rm, expression.c_str(), &list, &count, name) < VI_SUCCESS) return;
    int kx720s = 0;
    for (ViUInt32 i = 0; i < count; ++i) {
        if (i > 0 && visa::viFindNext(list, name) < VI_SUCCESS) break;
        auto device = std::make_unique<Device>();
        device->resource = name;
        ViSession vi = VI_NULL;
        if (visa::viOpen(rm, name, VI_NULL, 0, &vi) >= VI_SUCCESS) {
            ViUInt16 type = 0, board = 0, manf = 0, model = 0;
            ViInt16 la = -1;
            visa::viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type);
            visa::viGetAttribute(vi, VI_ATTR_INTF_NUM, &board);
            const bool vxi = type == VI_INTF_VXI || type == VI_INTF_GPIB_VXI;
            if (vxi && visa::viGetAttribute(vi, VI_ATTR_MANF_ID, &manf) >= VI_SUCCESS &&
                visa::viGetAttribute(vi, VI_ATTR_MODEL_CODE, &model) >= VI_SUCCESS && manf == kKx720Manufacturer &&
                model == kKx720ModelCode) {
                device->names.push_back("inst" + std::to_string(kx720s++));
            }
            if (vxi && visa::viGetAttribute(vi, VI_ATTR_VXI_LA, &la) >= VI_SUCCESS && la >= 0) {
                device->names.push_back(std::string(type == VI_INTF_VXI ? "vxi" : "gpib-vxi") +
                                        std::to_string(board) + "," + std::to_string(la));
            }
            if (!device->names.empty()) device->identity = ask_identity(vi);
            visa::viClose(vi);
        }
        if (!device->names.empty()) devices_.push_back(std::move(device));
    }
    visa::viClose(list);
}

Device* Devices::find(const std::string& name) const {
    const std::string n = canonical_device_name(name);
    if (n.empty()) return nullptr;
    for (const auto& d : devices_) {
        if (std::find(d->names.begin(), d->names.end(), n) != d->names.end()) return d.get();
    }
    return nullptr;
}

}  // namespace gw
