// viGetAttribute and viSetAttribute.
#include "chassis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "chassis_util.h"

namespace kxsim {

// ---- Attributes ---------------------------------------------------------------

namespace {

constexpr const char* kImplementationName = "KX720 simulated chassis";
constexpr ViUInt16 kImplementationManfId = 0xF0C;
constexpr ViUInt32 kImplementationVersion = 0x00100000;  // 1.0.0
constexpr ViUInt32 kSpecVersion = 0x00500800;            // VISA 5.8

// Which objects carry an attribute, and whether callers may set it.
enum Scope : uint8_t { kRm = 1, kInstr = 2, kEvent = 4 };
struct AttrInfo {
    ViAttr attr;
    uint8_t scope;
    bool writable;
};
constexpr AttrInfo kAttributes[] = {
    {VI_ATTR_RSRC_MANF_NAME, kRm | kInstr, false},   {VI_ATTR_RSRC_MANF_ID, kRm | kInstr, false},
    {VI_ATTR_RSRC_IMPL_VERSION, kRm | kInstr, false}, {VI_ATTR_RSRC_SPEC_VERSION, kRm | kInstr, false},
    {VI_ATTR_RSRC_LOCK_STATE, kRm | kInstr, false},  {VI_ATTR_TMO_VALUE, kInstr, true},
    {VI_ATTR_MAX_QUEUE_LENGTH, kInstr, true},        {VI_ATTR_USER_DATA, kInstr, true},
    {VI_ATTR_SEND_END_EN, kInstr, true},             {VI_ATTR_MANF_ID, kInstr, false},
    {VI_ATTR_MODEL_CODE, kInstr, false},             {VI_ATTR_VXI_LA, kInstr, false},
    {VI_ATTR_SLOT, kInstr, false},                   {VI_ATTR_INTF_NUM, kInstr, false},
    {VI_ATTR_INTF_TYPE, kInstr, false},              {VI_ATTR_RSRC_NAME, kInstr, false},
    {VI_ATTR_RSRC_CLASS, kInstr, false},             {VI_ATTR_RM_SESSION, kInstr, false},
    {VI_ATTR_EVENT_TYPE, kEvent, false},             {VI_ATTR_SIGP_STATUS_ID, kEvent, false},
};

const AttrInfo* attribute_info(ViAttr attr, Kind kind) {
    uint8_t scope = kind == Kind::rm ? kRm : kind == Kind::instr ? kInstr : kind == Kind::event ? kEvent : 0;
    for (const AttrInfo& info : kAttributes)
        if (info.attr == attr && (info.scope & scope)) return &info;
    return nullptr;
}

}  // namespace

// Each attribute is written with exactly its own width (16-bit attributes
// write two bytes), as a caller's variable of that type expects.
ViStatus Chassis::get_attribute(ViObject vi, ViAttr attr, void* value) {
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind == Kind::instr)
        for (const AttrFault& f : attr_faults_)
            if (f.inst == o->inst && f.attr == attr) return f.status;
    if (!attribute_info(attr, o->kind)) return VI_ERROR_NSUP_ATTR;
    if (!value) return VI_ERROR_INV_PARAMETER;

    const Instrument* inst = o->inst;
    switch (attr) {
    case VI_ATTR_RSRC_MANF_NAME: put_text(static_cast<char*>(value), kImplementationName, 256); break;
    case VI_ATTR_RSRC_MANF_ID: put<ViUInt16>(value, kImplementationManfId); break;
    case VI_ATTR_RSRC_IMPL_VERSION: put<ViUInt32>(value, kImplementationVersion); break;
    case VI_ATTR_RSRC_SPEC_VERSION: put<ViUInt32>(value, kSpecVersion); break;
    case VI_ATTR_RSRC_LOCK_STATE: put<ViAccessMode>(value, VI_NO_LOCK); break;
    case VI_ATTR_TMO_VALUE: put<ViUInt32>(value, o->timeout_ms); break;
    case VI_ATTR_MAX_QUEUE_LENGTH: put<ViUInt32>(value, o->max_queue); break;
    case VI_ATTR_USER_DATA: put<ViUInt64>(value, o->user_data); break;
    case VI_ATTR_SEND_END_EN: put<ViBoolean>(value, o->send_end ? VI_TRUE : VI_FALSE); break;
    case VI_ATTR_MANF_ID: put<ViUInt16>(value, inst->config.manufacturer_id); break;
    case VI_ATTR_MODEL_CODE: put<ViUInt16>(value, inst->config.model_code); break;
    case VI_ATTR_VXI_LA: put<ViInt16>(value, inst->config.la); break;
    case VI_ATTR_SLOT: put<ViInt16>(value, inst->config.slot); break;
    case VI_ATTR_INTF_NUM: put<ViUInt16>(value, inst->intf); break;
    case VI_ATTR_INTF_TYPE:
        put<ViUInt16>(value, inst->type == InterfaceType::gpib_vxi ? VI_INTF_GPIB_VXI : VI_INTF_VXI);
        break;
    case VI_ATTR_RSRC_NAME: put_text(static_cast<char*>(value), inst->name, 256); break;
    case VI_ATTR_RSRC_CLASS: put_text(static_cast<char*>(value), "INSTR", 256); break;
    case VI_ATTR_RM_SESSION: put<ViSession>(value, o->parent); break;
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, VI_EVENT_VXI_SIGP); break;
    case VI_ATTR_SIGP_STATUS_ID: put<ViUInt16>(value, o->status_id); break;
    default: return VI_ERROR_NSUP_ATTR;
    }
    return VI_SUCCESS;
}

ViStatus Chassis::set_attribute(ViObject vi, ViAttr attr, ViAttrState value) {
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    const AttrInfo* info = attribute_info(attr, o->kind);
    if (!info) return VI_ERROR_NSUP_ATTR;
    if (!info->writable) return VI_ERROR_ATTR_READONLY;
    switch (attr) {
    case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        o->timeout_ms = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH:
        if (o->ever_enabled) return VI_ERROR_ATTR_READONLY;
        if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        o->max_queue = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA:
        o->user_data = value;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN:
        if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
        o->send_end = value == 1;
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

}  // namespace kxsim
