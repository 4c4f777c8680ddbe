// Opening, identifying and closing a session. The session handle is the VISA
// session itself; the only thing kept per session is the resource manager
// kxcmp_init opened for it, which kxcmp_close closes with it.
#include <mutex>
#include <unordered_map>

#include "checks.h"
#include "exchange.h"
#include "kxcmp_internal.h"
#include "refusals.h"
#include "visa_binding.h"

namespace {

constexpr ViUInt16 kIdentityBits = 0xFFF;

// The resource manager of each session kxcmp_init returned. It must outlive
// its session (closing it closes every session opened through it), so it is
// closed right after the session. A session closed some other way leaves its
// entry until its number comes back from another kxcmp_init; a resource
// manager never recorded stays open until the VISA binding closes it at exit.
class ResourceManagers {
public:
    void add(ViSession session, ViSession resource_manager) {
        std::lock_guard lock(mutex_);
        try {
            of_session_.insert_or_assign(session, resource_manager);
        } catch (...) {  // out of memory: the resource manager stays open until exit
        }
    }
    // The recorded resource manager of session, forgotten; 0 when none.
    ViSession take(ViSession session) {
        std::lock_guard lock(mutex_);
        const auto it = of_session_.find(session);
        if (it == of_session_.end()) return 0;
        const ViSession resource_manager = it->second;
        of_session_.erase(it);
        return resource_manager;
    }

private:
    std::mutex mutex_;
    std::unordered_map<ViSession, ViSession> of_session_;
};

ResourceManagers& resource_managers() {
    static auto* const record = new ResourceManagers;  // never freed: sessions may be closed during exit
    return *record;
}

// I/O timeout given to every new session: the library build bounds each
// transfer by its own readiness wait instead.
constexpr ViAttrState kSessionTimeout = kxcmp::kFrontPanelBuild ? 5000 : VI_TMO_INFINITE;

ViStatus read_identity(ViSession session, ViAttr attr, ViUInt16& value) {
    return visa::viGetAttribute(session, attr, &value);
}

// The library build compares the maker before it reads the model code; the
// front-panel build goes through kxcmp_verify_id, which reads both first.
ViStatus check_identity(ViSession session) {
    if constexpr (kxcmp::kFrontPanelBuild) {
        return kxcmp_verify_id(session);
    } else {
        ViUInt16 value = 0;
        ViStatus status = read_identity(session, VI_ATTR_MANF_ID, value);
        if (status < VI_SUCCESS) return status;
        if ((value & kIdentityBits) != kxcmp::kManufacturerId) return kxcmp_ERROR_INVALID_MANF_ID;
        status = read_identity(session, VI_ATTR_MODEL_CODE, value);
        if (status < VI_SUCCESS) return status;
        if ((value & kIdentityBits) != kxcmp::kModelCode) return kxcmp_ERROR_INVALID_MODEL_CODE;
        return VI_SUCCESS;
    }
}

// The front-panel build resets through kxcmp_reset, which adds a session test
// to the same two exchanges.
ViStatus reset_module(ViSession session) {
    if constexpr (kxcmp::kFrontPanelBuild) {
        return kxcmp_reset(session);
    } else {
        const ViStatus status = kxcmp_send_ws_cmd(session, "*RST", 4);
        if (status != VI_SUCCESS) return status;
        return kxcmp_check_instr_error(session);
    }
}

// Steps after the open: any failure closes the new session again.
ViStatus prepare_session(ViSession session, ViBoolean id_query, ViBoolean reset) {
    ViStatus status = visa::viSetAttribute(session, VI_ATTR_TMO_VALUE, kSessionTimeout);
    if (status < VI_SUCCESS) return status;
    if (id_query == 1) {
        status = check_identity(session);
        if (status != VI_SUCCESS) return status;
    }
    if (reset == 1) {
        status = reset_module(session);
        if (status != VI_SUCCESS) return status;
    }
    status = visa::viClear(session);
    return status < VI_SUCCESS ? status : VI_SUCCESS;
}

}  // namespace

ViStatus kxcmp_verify_id(ViSession session) {
    ViUInt16 manufacturer = 0;
    ViUInt16 model = 0;
    ViStatus status = read_identity(session, VI_ATTR_MANF_ID, manufacturer);
    if (status < VI_SUCCESS) return status;
    status = read_identity(session, VI_ATTR_MODEL_CODE, model);
    if (status < VI_SUCCESS) return status;
    if ((manufacturer & kIdentityBits) != kxcmp::kManufacturerId) return kxcmp_ERROR_INVALID_MANF_ID;
    if ((model & kIdentityBits) != kxcmp::kModelCode) return kxcmp_ERROR_INVALID_MODEL_CODE;
    return VI_SUCCESS;
}

ViStatus kxcmp_init(ViConstRsrc resource_name, ViBoolean id_query, ViBoolean reset, ViPSession session) {
    using namespace kxcmp;
    ViStatus status = first_failure(not_empty(resource_name, refusal::init_resource_name),
                                    zero_or_one(id_query, refusal::init_id_query),
                                    zero_or_one(reset, refusal::init_reset),
                                    required(session, refusal::init_session_out));
    if (status != VI_SUCCESS) return status;

    ViSession resource_manager = 0;
    status = visa::viOpenDefaultRM(&resource_manager);
    if (status < VI_SUCCESS) return status;

    *session = 0;
    status = visa::viOpen(resource_manager, resource_name, VI_NO_LOCK, 0, session);
    if (status < VI_SUCCESS) {
        *session = 0;
        visa::viClose(resource_manager);
        return status;
    }
    status = prepare_session(*session, id_query, reset);
    if (status != VI_SUCCESS) {
        kxcmp_close(*session);
        *session = 0;
        visa::viClose(resource_manager);
        return status;
    }
    resource_managers().add(*session, resource_manager);
    return VI_SUCCESS;
}

ViStatus kxcmp_close(ViSession session) {
    const ViStatus status = kxcmp_invalid_session(session);
    if (status != VI_SUCCESS) return status;
    const ViStatus closed = visa::viClose(session);
    // A session that did not close keeps its resource manager, so that a
    // second kxcmp_close can still close both; one VISA no longer knows has
    // nothing left to keep it for.
    if (closed >= VI_SUCCESS || closed == VI_ERROR_INV_OBJECT) {
        const ViSession resource_manager = resource_managers().take(session);
        if (resource_manager != 0) visa::viClose(resource_manager);
    }
    if constexpr (kxcmp::kFrontPanelBuild) {
        return closed;
    } else {
        return closed < VI_SUCCESS ? VI_ERROR_CLOSING_FAILED : VI_SUCCESS;
    }
}
