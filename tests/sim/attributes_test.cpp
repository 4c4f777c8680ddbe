// viGetAttribute / viSetAttribute: values, exact widths, access rights.
#include "sim_fixture.h"

#include <cstring>

namespace {

using Attributes = SimTest;

struct IntCase {
    ViAttr attr;
    size_t width;
    uint64_t value;
};

// Reads an attribute into a guarded buffer and checks that exactly `width`
// bytes were written.
uint64_t read_exact(ViObject vi, ViAttr attr, size_t width) {
    unsigned char buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(viGetAttribute(vi, attr, buf), VI_SUCCESS) << std::hex << attr;
    for (size_t i = width; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xAA) << "attribute " << std::hex << attr << " byte " << i;
    uint64_t v = 0;
    std::memcpy(&v, buf, width);
    return v;
}

TEST_F(Attributes, InstrumentValuesAndWidths) {
    ViSession vi = open("VXI0::40::INSTR");
    const IntCase cases[] = {
        {VI_ATTR_MANF_ID, 2, 0xD61},       {VI_ATTR_MODEL_CODE, 2, 0x2D0},
        {VI_ATTR_VXI_LA, 2, 40},           {VI_ATTR_SLOT, 2, 6},
        {VI_ATTR_INTF_NUM, 2, 0},          {VI_ATTR_INTF_TYPE, 2, VI_INTF_VXI},
        {VI_ATTR_TMO_VALUE, 4, 2000},      {VI_ATTR_MAX_QUEUE_LENGTH, 4, 50},
        {VI_ATTR_RM_SESSION, 4, rm},       {VI_ATTR_SEND_END_EN, 2, VI_TRUE},
        {VI_ATTR_USER_DATA_32, 4, 0},      {VI_ATTR_USER_DATA_64, 8, 0},
        {VI_ATTR_RSRC_LOCK_STATE, 4, VI_NO_LOCK},
    };
    for (const IntCase& c : cases) EXPECT_EQ(read_exact(vi, c.attr, c.width), c.value) << std::hex << c.attr;

    ViChar name[256];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    EXPECT_STREQ(name, "VXI0::40::INSTR");
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_CLASS, name), VI_SUCCESS);
    EXPECT_STREQ(name, "INSTR");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// What every VXI INSTR resource carries, at each attribute's own width.
TEST_F(Attributes, VxiInstrumentDescription) {
    ViSession vi = open(kKx720);
    const IntCase cases[] = {
        {VI_ATTR_4882_COMPLIANT, 2, VI_TRUE},   {VI_ATTR_IO_PROT, 2, VI_PROT_NORMAL},
        {VI_ATTR_DMA_ALLOW_EN, 2, VI_FALSE},    {VI_ATTR_VXI_DEV_CLASS, 2, VI_VXI_CLASS_MESSAGE},
        {VI_ATTR_MAINFRAME_LA, 2, 0},           {VI_ATTR_CMDR_LA, 2, 0},
        {VI_ATTR_IMMEDIATE_SERV, 2, VI_TRUE},   {VI_ATTR_MEM_SPACE, 2, VI_A16_SPACE},
        {VI_ATTR_MEM_BASE_32, 4, 0xC000 + 24 * 64}, {VI_ATTR_MEM_BASE_64, 8, 0xC000 + 24 * 64},
        {VI_ATTR_MEM_SIZE_32, 4, 64},           {VI_ATTR_MEM_SIZE_64, 8, 64},
        {VI_ATTR_WIN_ACCESS, 2, VI_NMAPPED},    {VI_ATTR_WIN_BASE_ADDR_32, 4, 0},
        {VI_ATTR_WIN_SIZE_64, 8, 0},            {VI_ATTR_TERMCHAR, 1, '\n'},
        {VI_ATTR_TERMCHAR_EN, 2, VI_FALSE},     {VI_ATTR_SUPPRESS_END_EN, 2, VI_FALSE},
        {VI_ATTR_RD_BUF_OPER_MODE, 2, VI_FLUSH_DISABLE}, {VI_ATTR_WR_BUF_OPER_MODE, 2, VI_FLUSH_WHEN_FULL},
        {VI_ATTR_RD_BUF_SIZE, 4, 4096},         {VI_ATTR_SRC_INCREMENT, 4, 1},
        {VI_ATTR_SRC_BYTE_ORDER, 2, VI_BIG_ENDIAN}, {VI_ATTR_WIN_ACCESS_PRIV, 2, VI_DATA_PRIV},
        {VI_ATTR_TRIG_ID, 2, 0xFFFF},
    };
    for (const IntCase& c : cases) EXPECT_EQ(read_exact(vi, c.attr, c.width), c.value) << std::hex << c.attr;
    ViChar text[256];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MANF_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "KX Instruments");
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MODEL_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "KX720");
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "VXI0 (simulated)");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_FDC), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_DMA_ALLOW_EN, VI_TRUE), VI_SUCCESS);
    for (ViAttr ro : {VI_ATTR_MANF_NAME, VI_ATTR_4882_COMPLIANT, VI_ATTR_MEM_BASE_64, VI_ATTR_WIN_ACCESS,
                      VI_ATTR_CMDR_LA, VI_ATTR_RD_BUF_SIZE})
        EXPECT_EQ(viSetAttribute(vi, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;
    EXPECT_EQ(viClose(vi), VI_SUCCESS);

    // The controller in slot 0 is the mainframe's and has no commander; the
    // names of another maker's instrument come from its identification.
    vi = open("VXI0::0::INSTR");
    EXPECT_EQ(static_cast<ViInt16>(read_exact(vi, VI_ATTR_CMDR_LA, 2)), VI_UNKNOWN_LA);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_MODEL_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "VXI Embedded Controller");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Attributes, OtherMakersAndUnknownSlots) {
    ASSERT_EQ(kxsim_load_chassis("interface GPIB-VXI 3\n"
                                 "device la 77 slot -1 manf 0xFFF model 0xF2D0\n"),
              VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession vi = open("GPIB-VXI3::77::INSTR");
    EXPECT_EQ(static_cast<ViInt16>(read_exact(vi, VI_ATTR_SLOT, 2)), -1);
    EXPECT_EQ(read_exact(vi, VI_ATTR_MANF_ID, 2), 0xFFFu);
    EXPECT_EQ(read_exact(vi, VI_ATTR_MODEL_CODE, 2), 0xF2D0u);
    EXPECT_EQ(read_exact(vi, VI_ATTR_INTF_NUM, 2), 3u);
    EXPECT_EQ(read_exact(vi, VI_ATTR_INTF_TYPE, 2), static_cast<uint64_t>(VI_INTF_GPIB_VXI));
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Attributes, SettingAndAccessRights) {
    ViSession vi = open(kKx720);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    EXPECT_EQ(read_exact(vi, VI_ATTR_TMO_VALUE, 4), VI_TMO_INFINITE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0x100000000ULL), VI_ERROR_NSUP_ATTR_STATE);
    // The 32-bit identifier writes four bytes (a caller's ViUInt32 holds no
    // more); the 64-bit one eight. Both name the same datum.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_64, 0x1122334455667788ULL), VI_SUCCESS);
    EXPECT_EQ(read_exact(vi, VI_ATTR_USER_DATA_64, 8), 0x1122334455667788ULL);
    EXPECT_EQ(read_exact(vi, VI_ATTR_USER_DATA_32, 4), 0x55667788u);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0x100000000ULL), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0xCAFEF00DULL), VI_SUCCESS);
    EXPECT_EQ(read_exact(vi, VI_ATTR_USER_DATA, 4), 0xCAFEF00Du);
    EXPECT_EQ(read_exact(vi, VI_ATTR_USER_DATA_64, 8), 0xCAFEF00Du);

    for (ViAttr ro : {VI_ATTR_MANF_ID, VI_ATTR_MODEL_CODE, VI_ATTR_VXI_LA, VI_ATTR_SLOT, VI_ATTR_INTF_NUM,
                      VI_ATTR_INTF_TYPE, VI_ATTR_RSRC_NAME, VI_ATTR_RM_SESSION, VI_ATTR_RSRC_MANF_ID})
        EXPECT_EQ(viSetAttribute(vi, ro, 1), VI_ERROR_ATTR_READONLY) << std::hex << ro;

    const ViAttr unknown = 0x3FFF0FFF;
    ViUInt32 sink = 0;
    EXPECT_EQ(viGetAttribute(vi, unknown, &sink), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viSetAttribute(vi, unknown, 1), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_SIGP_STATUS_ID, &sink), VI_ERROR_NSUP_ATTR);  // events only
    EXPECT_EQ(viGetAttribute(rm, VI_ATTR_VXI_LA, &sink), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(0x4242, VI_ATTR_VXI_LA, &sink), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_VXI_LA, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Attributes, QueueLengthIsFixedOnceAnEventWasEnabled) {
    ViSession vi = open(kKx720);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 0), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 1000), VI_SUCCESS);
    EXPECT_EQ(read_exact(vi, VI_ATTR_MAX_QUEUE_LENGTH, 4), 1000u);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_ERROR_ATTR_READONLY);
    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MAX_QUEUE_LENGTH, 10), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(read_exact(vi, VI_ATTR_MAX_QUEUE_LENGTH, 4), 1000u);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(Attributes, EventObjects) {
    ViSession vi = open(kKx720);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(kxsim_signal(0, 24, 0x7D18, 0), VI_SUCCESS);
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_VXI_SIGP, 0, nullptr, &event), VI_SUCCESS);
    EXPECT_EQ(read_exact(event, VI_ATTR_SIGP_STATUS_ID, 2), 0x7D18u);
    EXPECT_EQ(read_exact(event, VI_ATTR_EVENT_TYPE, 4), VI_EVENT_VXI_SIGP);
    EXPECT_EQ(viSetAttribute(event, VI_ATTR_SIGP_STATUS_ID, 1), VI_ERROR_ATTR_READONLY);
    ViUInt32 sink = 0;
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_TMO_VALUE, &sink), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

}  // namespace
