#include "module_lock.h"

namespace visa {

namespace {

// The simulated chassis's vendor attribute and its implementation's
// manufacturer ID (sim/kxsim.h); no other library is asked for it.
constexpr ViAttr kSimLockHolders = 0x3FFFF0C1;
constexpr ViUInt16 kSimManfId = 0xF0C;

}  // namespace

std::string lock_holders(ViSession session) {
    ViUInt16 maker = 0;
    if (viGetAttribute(session, VI_ATTR_RSRC_MANF_ID, &maker) < VI_SUCCESS || maker != kSimManfId) return "";
    ViChar text[256] = {};
    if (viGetAttribute(session, kSimLockHolders, text) < VI_SUCCESS) return "";
    text[sizeof text - 1] = '\0';
    return text;
}

std::string refusal_text(const std::string& resource, const std::string& holders, ViUInt32 timeout_ms) {
    return resource + " is in use by " + (holders.empty() ? std::string("another program") : holders) +
           "; no lock within " + std::to_string(timeout_ms) + " ms";
}

ViStatus ExclusiveLock::take(ViSession session, ViUInt32 timeout_ms) {
    release();
    const ViStatus status = viLock(session, VI_EXCLUSIVE_LOCK, timeout_ms, nullptr, nullptr);
    if (status == VI_ERROR_NSUP_OPER) return VI_SUCCESS;
    if (status >= VI_SUCCESS) session_ = session;
    return status;
}

void ExclusiveLock::release() {
    if (session_ != VI_NULL) viUnlock(session_);
    session_ = VI_NULL;
}

ViStatus wait_for_resource(const char* resource, ViUInt32 timeout_ms, std::string& holders) {
    holders.clear();
    ViSession rm = VI_NULL, session = VI_NULL;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < VI_SUCCESS) return status;
    status = viOpen(rm, resource, VI_NO_LOCK, 0, &session);
    if (status >= VI_SUCCESS) {
        status = viLock(session, VI_EXCLUSIVE_LOCK, timeout_ms, nullptr, nullptr);
        if (status >= VI_SUCCESS) viUnlock(session);
        else if (lock_refused(status)) holders = lock_holders(session);
    }
    viClose(rm);  // and the session with it
    return status >= VI_SUCCESS ? VI_SUCCESS : status;
}

ViStatus open_locked(const char* resource, ViUInt32 timeout_ms, ViSession& rm, ViSession& session,
                     std::string& holders) {
    holders.clear();
    rm = session = VI_NULL;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < VI_SUCCESS) return status;
    status = viOpen(rm, resource, VI_EXCLUSIVE_LOCK, timeout_ms, &session);
    if (status >= VI_SUCCESS) return status;
    viClose(rm);
    rm = session = VI_NULL;
    if (lock_refused(status)) wait_for_resource(resource, 0, holders);
    return status;
}

}  // namespace visa
