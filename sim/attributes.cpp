// viGetAttribute and viSetAttribute. Each attribute is written with exactly
// its own width (16-bit attributes write two bytes, VI_ATTR_USER_DATA_32
// four, VI_ATTR_USER_DATA_64 eight), as a caller's variable of that type
// expects.
#include "chassis.h"

#include <cstring>

#include "chassis_util.h"

namespace kxsim {

namespace {

constexpr const char* kImplementationName = "KX720 simulated chassis";
constexpr ViUInt16 kImplementationManfId = 0xF0C;
constexpr ViUInt32 kImplementationVersion = 0x00100000;  // 1.0.0
constexpr ViUInt32 kSpecVersion = 0x00500800;            // VISA 5.8

// Which objects carry an attribute, whether callers may set it, and whether
// it belongs to the resource (global: a lock held elsewhere forbids setting
// it) rather than to the session. No writable attribute of these resources
// is global, but the check is made all the same.
enum Scope : uint8_t { kRm = 1, kInstr = 2, kEvent = 4 };
struct AttrInfo {
    ViAttr attr;
    uint8_t scope;
    bool writable;
    bool global;
};
constexpr AttrInfo kAttributes[] = {
    {VI_ATTR_RSRC_MANF_NAME, kRm | kInstr, false, true},
    {VI_ATTR_RSRC_MANF_ID, kRm | kInstr, false, true},
    {VI_ATTR_RSRC_IMPL_VERSION, kRm | kInstr, false, true},
    {VI_ATTR_RSRC_SPEC_VERSION, kRm | kInstr, false, true},
    {VI_ATTR_RSRC_LOCK_STATE, kRm | kInstr, false, true},
    {KXSIM_ATTR_LOCK_HOLDERS, kInstr, false, true},
    {KXSIM_ATTR_LOCK_WAITERS, kInstr, false, true},
    {VI_ATTR_RSRC_NAME, kInstr, false, true},
    {VI_ATTR_RSRC_CLASS, kInstr, false, true},
    {VI_ATTR_RM_SESSION, kInstr, false, false},
    {VI_ATTR_TMO_VALUE, kInstr, true, false},
    {VI_ATTR_MAX_QUEUE_LENGTH, kInstr, true, false},
    {VI_ATTR_USER_DATA_32, kInstr, true, false},
    {VI_ATTR_USER_DATA_64, kInstr, true, false},
    {VI_ATTR_SEND_END_EN, kInstr, true, false},
    {VI_ATTR_TERMCHAR, kInstr, true, false},
    {VI_ATTR_TERMCHAR_EN, kInstr, true, false},
    {VI_ATTR_SUPPRESS_END_EN, kInstr, true, false},
    {VI_ATTR_IO_PROT, kInstr, true, false},
    {VI_ATTR_DMA_ALLOW_EN, kInstr, true, false},
    {VI_ATTR_RD_BUF_OPER_MODE, kInstr, true, false},
    {VI_ATTR_WR_BUF_OPER_MODE, kInstr, true, false},
    {VI_ATTR_RD_BUF_SIZE, kInstr, false, false},
    {VI_ATTR_WR_BUF_SIZE, kInstr, false, false},
    {VI_ATTR_SRC_INCREMENT, kInstr, true, false},
    {VI_ATTR_DEST_INCREMENT, kInstr, true, false},
    {VI_ATTR_SRC_BYTE_ORDER, kInstr, true, false},
    {VI_ATTR_DEST_BYTE_ORDER, kInstr, true, false},
    {VI_ATTR_WIN_BYTE_ORDER, kInstr, true, false},
    {VI_ATTR_SRC_ACCESS_PRIV, kInstr, true, false},
    {VI_ATTR_DEST_ACCESS_PRIV, kInstr, true, false},
    {VI_ATTR_WIN_ACCESS_PRIV, kInstr, true, false},
    {VI_ATTR_WIN_ACCESS, kInstr, false, false},
    {VI_ATTR_WIN_BASE_ADDR_32, kInstr, false, false},
    {VI_ATTR_WIN_BASE_ADDR_64, kInstr, false, false},
    {VI_ATTR_WIN_SIZE_32, kInstr, false, false},
    {VI_ATTR_WIN_SIZE_64, kInstr, false, false},
    {VI_ATTR_TRIG_ID, kInstr, true, false},
    {VI_ATTR_MANF_ID, kInstr, false, true},
    {VI_ATTR_MANF_NAME, kInstr, false, true},
    {VI_ATTR_MODEL_CODE, kInstr, false, true},
    {VI_ATTR_MODEL_NAME, kInstr, false, true},
    {VI_ATTR_4882_COMPLIANT, kInstr, false, true},
    {VI_ATTR_VXI_LA, kInstr, false, true},
    {VI_ATTR_SLOT, kInstr, false, true},
    {VI_ATTR_VXI_DEV_CLASS, kInstr, false, true},
    {VI_ATTR_MAINFRAME_LA, kInstr, false, true},
    {VI_ATTR_CMDR_LA, kInstr, false, true},
    {VI_ATTR_IMMEDIATE_SERV, kInstr, false, true},
    {VI_ATTR_MEM_SPACE, kInstr, false, true},
    {VI_ATTR_MEM_BASE_32, kInstr, false, true},
    {VI_ATTR_MEM_BASE_64, kInstr, false, true},
    {VI_ATTR_MEM_SIZE_32, kInstr, false, true},
    {VI_ATTR_MEM_SIZE_64, kInstr, false, true},
    {VI_ATTR_INTF_NUM, kInstr, false, true},
    {VI_ATTR_INTF_TYPE, kInstr, false, true},
    {VI_ATTR_INTF_INST_NAME, kInstr, false, true},
    {VI_ATTR_EVENT_TYPE, kEvent, false, false},
    {VI_ATTR_SIGP_STATUS_ID, kEvent, false, false},
};

const AttrInfo* attribute_info(ViAttr attr, Kind kind) {
    uint8_t scope = kind == Kind::rm ? kRm : kind == Kind::instr ? kInstr : kind == Kind::event ? kEvent : 0;
    for (const AttrInfo& info : kAttributes)
        if (info.attr == attr && (info.scope & scope)) return &info;
    return nullptr;
}

ViBoolean to_vi_boolean(bool b) { return b ? VI_TRUE : VI_FALSE; }

}  // namespace

ViStatus Chassis::get_attribute(ViObject vi, ViAttr attr, void* value) {
    Object* o = lookup(vi);
    if (!o) return VI_ERROR_INV_OBJECT;
    if (o->kind == Kind::instr)
        for (const AttrFault& f : attr_faults_)
            if (f.inst == o->inst && f.attr == attr) return f.status;
    if (!attribute_info(attr, o->kind)) return VI_ERROR_NSUP_ATTR;
    // Only VXI signal events carry a Status/ID word.
    if (attr == VI_ATTR_SIGP_STATUS_ID && o->event_type != VI_EVENT_VXI_SIGP) return VI_ERROR_NSUP_ATTR;
    if (!value) return VI_ERROR_INV_PARAMETER;

    const Instrument* inst = o->inst;
    // The mainframe's own logical address is that of its slot 0 device,
    // which is also every other device's commander.
    auto slot0_la = [&]() -> ViInt16 {
        for (const auto& other : instruments_)
            if (other->type == inst->type && other->intf == inst->intf && other->config.slot == 0)
                return other->config.la;
        return VI_UNKNOWN_LA;
    };
    switch (attr) {
    case VI_ATTR_RSRC_MANF_NAME: put_text(static_cast<char*>(value), kImplementationName, 256); break;
    case VI_ATTR_RSRC_MANF_ID: put<ViUInt16>(value, kImplementationManfId); break;
    case VI_ATTR_RSRC_IMPL_VERSION: put<ViUInt32>(value, kImplementationVersion); break;
    case VI_ATTR_RSRC_SPEC_VERSION: put<ViUInt32>(value, kSpecVersion); break;
    case VI_ATTR_RSRC_LOCK_STATE: {
        ViAccessMode state = VI_NO_LOCK;
        if (inst && inst->exclusive_owner != VI_NULL)
            state = VI_EXCLUSIVE_LOCK;
        else if (inst && inst->shared_sessions > 0)
            state = VI_SHARED_LOCK;
        put<ViAccessMode>(value, state);
        break;
    }
    case KXSIM_ATTR_LOCK_HOLDERS: put_text(static_cast<char*>(value), lock_holders(*inst), 256); break;
    case KXSIM_ATTR_LOCK_WAITERS: put<ViUInt32>(value, static_cast<ViUInt32>(inst->lock_queue.size())); break;
    case VI_ATTR_RSRC_NAME: put_text(static_cast<char*>(value), inst->name, 256); break;
    case VI_ATTR_RSRC_CLASS: put_text(static_cast<char*>(value), "INSTR", 256); break;
    case VI_ATTR_RM_SESSION: put<ViSession>(value, o->parent); break;
    case VI_ATTR_TMO_VALUE: put<ViUInt32>(value, o->timeout_ms); break;
    case VI_ATTR_MAX_QUEUE_LENGTH: put<ViUInt32>(value, o->max_queue); break;
    case VI_ATTR_USER_DATA_32: put<ViUInt32>(value, static_cast<ViUInt32>(o->user_data)); break;
    case VI_ATTR_USER_DATA_64: put<ViUInt64>(value, o->user_data); break;
    case VI_ATTR_SEND_END_EN: put<ViBoolean>(value, to_vi_boolean(o->send_end)); break;
    case VI_ATTR_TERMCHAR: put<ViUInt8>(value, o->termchar); break;
    case VI_ATTR_TERMCHAR_EN: put<ViBoolean>(value, to_vi_boolean(o->termchar_en)); break;
    case VI_ATTR_SUPPRESS_END_EN: put<ViBoolean>(value, to_vi_boolean(o->suppress_end)); break;
    case VI_ATTR_IO_PROT: put<ViUInt16>(value, o->io_protocol); break;
    case VI_ATTR_DMA_ALLOW_EN: put<ViBoolean>(value, to_vi_boolean(o->dma_allowed)); break;
    case VI_ATTR_RD_BUF_OPER_MODE: put<ViUInt16>(value, o->buffers.read_mode); break;
    case VI_ATTR_WR_BUF_OPER_MODE: put<ViUInt16>(value, o->buffers.write_mode); break;
    case VI_ATTR_RD_BUF_SIZE: put<ViUInt32>(value, o->buffers.read_size); break;
    case VI_ATTR_WR_BUF_SIZE: put<ViUInt32>(value, o->buffers.write_size); break;
    case VI_ATTR_SRC_INCREMENT: put<ViInt32>(value, o->src_increment); break;
    case VI_ATTR_DEST_INCREMENT: put<ViInt32>(value, o->dest_increment); break;
    case VI_ATTR_SRC_BYTE_ORDER: put<ViUInt16>(value, o->src_order); break;
    case VI_ATTR_DEST_BYTE_ORDER: put<ViUInt16>(value, o->dest_order); break;
    case VI_ATTR_WIN_BYTE_ORDER: put<ViUInt16>(value, o->win_order); break;
    case VI_ATTR_SRC_ACCESS_PRIV: put<ViUInt16>(value, o->src_priv); break;
    case VI_ATTR_DEST_ACCESS_PRIV: put<ViUInt16>(value, o->dest_priv); break;
    case VI_ATTR_WIN_ACCESS_PRIV: put<ViUInt16>(value, o->win_priv); break;
    case VI_ATTR_WIN_ACCESS: put<ViUInt16>(value, o->window.mapped ? VI_USE_OPERS : VI_NMAPPED); break;
    case VI_ATTR_WIN_BASE_ADDR_32: put<ViUInt32>(value, static_cast<ViUInt32>(o->window.base)); break;
    case VI_ATTR_WIN_BASE_ADDR_64: put<ViBusAddress>(value, o->window.base); break;
    case VI_ATTR_WIN_SIZE_32: put<ViUInt32>(value, static_cast<ViUInt32>(o->window.size)); break;
    case VI_ATTR_WIN_SIZE_64: put<ViBusSize>(value, o->window.size); break;
    case VI_ATTR_TRIG_ID: put<ViInt16>(value, VI_TRIG_SW); break;
    case VI_ATTR_MANF_ID: put<ViUInt16>(value, inst->config.manufacturer_id); break;
    case VI_ATTR_MANF_NAME: put_text(static_cast<char*>(value), inst->manufacturer_name, 256); break;
    case VI_ATTR_MODEL_CODE: put<ViUInt16>(value, inst->config.model_code); break;
    case VI_ATTR_MODEL_NAME: put_text(static_cast<char*>(value), inst->model_name, 256); break;
    case VI_ATTR_4882_COMPLIANT: put<ViBoolean>(value, VI_TRUE); break;
    case VI_ATTR_VXI_LA: put<ViInt16>(value, inst->config.la); break;
    case VI_ATTR_SLOT: put<ViInt16>(value, inst->config.slot); break;
    case VI_ATTR_VXI_DEV_CLASS: put<ViUInt16>(value, VI_VXI_CLASS_MESSAGE); break;
    case VI_ATTR_MAINFRAME_LA: put<ViInt16>(value, slot0_la()); break;
    case VI_ATTR_CMDR_LA: {
        ViInt16 commander = slot0_la();
        put<ViInt16>(value, commander == inst->config.la ? ViInt16{VI_UNKNOWN_LA} : commander);
        break;
    }
    case VI_ATTR_IMMEDIATE_SERV: put<ViBoolean>(value, VI_TRUE); break;
    // A16-only devices: their memory is the configuration space itself.
    case VI_ATTR_MEM_SPACE: put<ViUInt16>(value, VI_A16_SPACE); break;
    case VI_ATTR_MEM_BASE_32: put<ViUInt32>(value, 0xC000u + 0x40u * inst->config.la); break;
    case VI_ATTR_MEM_BASE_64: put<ViBusAddress>(value, 0xC000u + 0x40u * inst->config.la); break;
    case VI_ATTR_MEM_SIZE_32: put<ViUInt32>(value, kConfigSpace); break;
    case VI_ATTR_MEM_SIZE_64: put<ViBusSize>(value, kConfigSpace); break;
    case VI_ATTR_INTF_NUM: put<ViUInt16>(value, inst->intf); break;
    case VI_ATTR_INTF_TYPE:
        put<ViUInt16>(value, inst->type == InterfaceType::gpib_vxi ? VI_INTF_GPIB_VXI : VI_INTF_VXI);
        break;
    case VI_ATTR_INTF_INST_NAME: {
        std::string text = (inst->type == InterfaceType::gpib_vxi ? "GPIB-VXI" : "VXI") + std::to_string(inst->intf) +
                           " (simulated)";
        put_text(static_cast<char*>(value), text, 256);
        break;
    }
    case VI_ATTR_EVENT_TYPE: put<ViEventType>(value, o->event_type); break;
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
    if (info->global && o->kind == Kind::instr) {
        Object* s = nullptr;
        if (ViStatus st = io_session(vi, s); st != VI_SUCCESS) return st;
    }
    auto boolean_value = [&](bool& field) {
        if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
        field = value == 1;
        return VI_SUCCESS;
    };
    auto choice = [&](ViUInt16& field, ViUInt16 low, ViUInt16 high) {
        if (value < low || value > high) return VI_ERROR_NSUP_ATTR_STATE;
        field = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    };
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
    // Both identifiers name the same datum; the 32-bit one holds only 32 bits.
    case VI_ATTR_USER_DATA_32:
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        o->user_data = value;
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
        o->user_data = value;
        return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN: return boolean_value(o->send_end);
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
        o->termchar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: return boolean_value(o->termchar_en);
    case VI_ATTR_SUPPRESS_END_EN: return boolean_value(o->suppress_end);
    case VI_ATTR_DMA_ALLOW_EN: return boolean_value(o->dma_allowed);
    case VI_ATTR_IO_PROT: return choice(o->io_protocol, VI_PROT_NORMAL, VI_PROT_NORMAL);
    case VI_ATTR_RD_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
        o->buffers.read_mode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE:
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
        o->buffers.write_mode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT:
        if (value > 1) return VI_ERROR_NSUP_ATTR_STATE;
        (attr == VI_ATTR_SRC_INCREMENT ? o->src_increment : o->dest_increment) = static_cast<ViInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_SRC_BYTE_ORDER: return choice(o->src_order, VI_BIG_ENDIAN, VI_LITTLE_ENDIAN);
    case VI_ATTR_DEST_BYTE_ORDER: return choice(o->dest_order, VI_BIG_ENDIAN, VI_LITTLE_ENDIAN);
    case VI_ATTR_WIN_BYTE_ORDER: return choice(o->win_order, VI_BIG_ENDIAN, VI_LITTLE_ENDIAN);
    case VI_ATTR_SRC_ACCESS_PRIV: return choice(o->src_priv, VI_DATA_PRIV, VI_BLCK_NPRIV);
    case VI_ATTR_DEST_ACCESS_PRIV: return choice(o->dest_priv, VI_DATA_PRIV, VI_BLCK_NPRIV);
    case VI_ATTR_WIN_ACCESS_PRIV: return choice(o->win_priv, VI_DATA_PRIV, VI_BLCK_NPRIV);
    case VI_ATTR_TRIG_ID:
        // Only the software trigger: the sessions drive no trigger lines.
        return static_cast<ViInt16>(value) == VI_TRIG_SW ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

}  // namespace kxsim
