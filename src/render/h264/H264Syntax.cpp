#include "render/h264/H264Syntax.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/Error.h"

namespace tessaly::h264 {

namespace {

[[noreturn]] void unsupported(const std::string& what)
{
    throw MediaError("the H.264 encoder wrote a stream this program cannot extend: " + what);
}

// Reads bits MSB first from a NAL payload, dropping the emulation prevention bytes on the way. A reader
// of headers only passes the most bytes it reads, so a key frame's slice data is not copied for them.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> payload, std::size_t maxBytes = SIZE_MAX)
    {
        payload = payload.first(std::min(payload.size(), maxBytes));
        rbsp_.reserve(payload.size());
        int zeros = 0;
        for (std::uint8_t byte : payload) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            rbsp_.push_back(byte);
        }
    }

    std::uint32_t bit()
    {
        if (position_ >= rbsp_.size() * 8) {
            unsupported("a NAL unit ends early");
        }
        const std::uint32_t value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }
    std::uint32_t bits(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = value << 1 | bit();
        }
        return value;
    }
    std::uint32_t ue()
    {
        int leadingZeros = 0;
        while (bit() == 0) {
            if (++leadingZeros > 31) {
                unsupported("an Exp-Golomb code is too long");
            }
        }
        return ((1u << leadingZeros) - 1) + bits(leadingZeros);
    }
    std::int32_t se()
    {
        const std::uint32_t code = ue();
        return code & 1 ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
    }

    std::size_t position() const { return position_; }
    // Bits before the rbsp stop bit (the last 1 bit).
    std::size_t payloadBits() const
    {
        for (std::size_t byte = rbsp_.size(); byte-- > 0;) {
            if (rbsp_[byte] != 0) {
                return byte * 8 + 7 - static_cast<std::size_t>(__builtin_ctz(rbsp_[byte]));
            }
        }
        return 0;
    }

private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t position_ = 0;
};

class BitWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            bit((value >> i) & 1);
        }
    }
    void bit(std::uint32_t value)
    {
        current_ = static_cast<std::uint8_t>(std::uint32_t{current_} << 1 | value);
        if (++used_ == 8) {
            rbsp_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    void ue(std::uint32_t value)
    {
        const std::uint64_t code = std::uint64_t{value} + 1;
        int length = 0;
        while ((code >> length) > 1) {
            ++length;
        }
        bits(0, length);
        for (int i = length; i >= 0; --i) {
            bit((code >> i) & 1);
        }
    }
    // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
    std::vector<std::uint8_t> finish()
    {
        bit(1);
        while (used_ != 0) {
            bit(0);
        }
        return std::move(rbsp_);
    }

private:
    std::vector<std::uint8_t> rbsp_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// Start code, NAL header byte, then the RBSP with emulation prevention bytes inserted.
void appendNal(std::vector<std::uint8_t>& out, std::uint8_t header, const std::vector<std::uint8_t>& rbsp)
{
    out.insert(out.end(), {0, 0, 0, 1, header});
    int zeros = 0;
    for (std::uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

bool hasChromaFormatSyntax(int profileIdc)
{
    switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream)
{
    std::vector<NalUnit> units;
    std::size_t i = 0;
    // A start code is the first 1 byte after two zeros; memchr finds the candidates fast.
    auto nextStart = [&](std::size_t from) {
        for (std::size_t j = from + 2; j < stream.size(); ++j) {
            const void* one = std::memchr(stream.data() + j, 1, stream.size() - j);
            if (!one) {
                break;
            }
            j = std::size_t(static_cast<const std::uint8_t*>(one) - stream.data());
            if (stream[j - 1] == 0 && stream[j - 2] == 0) {
                return j - 2;
            }
        }
        return stream.size();
    };
    i = nextStart(0);
    while (i < stream.size()) {
        const std::size_t begin = i + 3;
        std::size_t end = nextStart(begin);
        const std::size_t next = end;
        while (end > begin && stream[end - 1] == 0) { // zero_byte of a four-byte start code, trailing zeros
            --end;
        }
        if (end > begin) {
            units.push_back({stream[begin] & 0x1f, stream[begin], stream.subspan(begin + 1, end - begin - 1)});
        }
        i = next;
    }
    return units;
}

std::vector<std::uint8_t> toLengthPrefixed(std::span<const std::uint8_t> accessUnit)
{
    std::vector<std::uint8_t> sample;
    sample.reserve(accessUnit.size() + 4);
    for (const NalUnit& unit : splitAnnexB(accessUnit)) {
        const std::size_t length = unit.payload.size() + 1;
        if (length > 0xffffffffu) {
            throw MediaError(std::string("a NAL unit too large for MP4"));
        }
        for (int shift = 24; shift >= 0; shift -= 8) {
            sample.push_back(std::uint8_t(length >> shift));
        }
        sample.push_back(unit.header);
        sample.insert(sample.end(), unit.payload.begin(), unit.payload.end());
    }
    return sample;
}

SequenceParameters parseSequenceParameters(std::span<const std::uint8_t> payload)
{
    BitReader r(payload);
    SequenceParameters sps;
    sps.profileIdc = static_cast<int>(r.bits(8));
    r.bits(16); // constraint flags, level_idc
    sps.id = static_cast<int>(r.ue());
    if (hasChromaFormatSyntax(sps.profileIdc)) {
        sps.chromaFormatIdc = static_cast<int>(r.ue());
        if (sps.chromaFormatIdc == 3 && r.bit()) {
            unsupported("separate colour planes");
        }
        r.ue(); // bit_depth_luma_minus8
        r.ue(); // bit_depth_chroma_minus8
        r.bit(); // qpprime_y_zero_transform_bypass_flag
        if (r.bit()) {
            unsupported("a sequence scaling matrix");
        }
    }
    sps.log2MaxFrameNum = static_cast<int>(r.ue()) + 4;
    sps.picOrderCntType = static_cast<int>(r.ue());
    if (sps.picOrderCntType == 0) {
        sps.log2MaxPicOrderCntLsb = static_cast<int>(r.ue()) + 4;
    } else if (sps.picOrderCntType != 2) {
        unsupported("picture order count type " + std::to_string(sps.picOrderCntType));
    }
    sps.maxNumRefFrames = static_cast<int>(r.ue());
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    sps.widthInMbs = static_cast<int>(r.ue()) + 1;
    sps.heightInMbs = static_cast<int>(r.ue()) + 1;
    if (!r.bit()) {
        unsupported("field coding");
    }
    return sps;
}

PictureParameters parsePictureParameters(std::span<const std::uint8_t> payload)
{
    BitReader r(payload);
    PictureParameters pps;
    pps.id = static_cast<int>(r.ue());
    pps.spsId = static_cast<int>(r.ue());
    pps.entropyCodingCabac = r.bit();
    if (pps.entropyCodingCabac) {
        unsupported("CABAC");
    }
    pps.bottomFieldPicOrderPresent = r.bit();
    if (r.ue() != 0) {
        unsupported("slice groups");
    }
    pps.numRefIdxL0DefaultActive = static_cast<int>(r.ue()) + 1;
    r.ue(); // num_ref_idx_l1_default_active_minus1
    pps.weightedPred = r.bit();
    r.bits(2); // weighted_bipred_idc
    r.se(); // pic_init_qp_minus26
    r.se(); // pic_init_qs_minus26
    r.se(); // chroma_qp_index_offset
    pps.deblockingFilterControlPresent = r.bit();
    r.bit(); // constrained_intra_pred_flag
    pps.redundantPicCntPresent = r.bit();
    return pps;
}

int idrPicIdOf(std::span<const std::uint8_t> accessUnit, const SequenceParameters& sps)
{
    for (const NalUnit& nal : splitAnnexB(accessUnit)) {
        if (nal.type == kNalIdrSlice) {
            // Four Exp-Golomb codes of at most 63 bits and frame_num of at most 16: 34 bytes, in 64 even
            // with an emulation prevention byte in every third.
            BitReader r(nal.payload, 64);
            r.ue(); // first_mb_in_slice
            r.ue(); // slice_type
            r.ue(); // pic_parameter_set_id
            r.bits(sps.log2MaxFrameNum);
            return static_cast<int>(r.ue());
        }
    }
    throw MediaError(std::string("the H.264 encoder wrote a key frame without an IDR slice"));
}

std::vector<std::uint8_t> withIdrPicId(std::span<const std::uint8_t> accessUnit, const SequenceParameters& sps,
                                       std::uint32_t id)
{
    std::vector<std::uint8_t> out;
    out.reserve(accessUnit.size() + 16);
    for (const NalUnit& nal : splitAnnexB(accessUnit)) {
        if (nal.type != kNalIdrSlice) {
            out.insert(out.end(), {0, 0, 0, 1, nal.header});
            out.insert(out.end(), nal.payload.begin(), nal.payload.end());
            continue;
        }
        BitReader r(nal.payload);
        BitWriter w;
        w.ue(r.ue()); // first_mb_in_slice
        w.ue(r.ue()); // slice_type
        w.ue(r.ue()); // pic_parameter_set_id
        w.bits(r.bits(sps.log2MaxFrameNum), sps.log2MaxFrameNum);
        r.ue();
        w.ue(id);
        // CAVLC slice data needs no byte alignment, so the rest moves along bit for bit.
        const std::size_t end = r.payloadBits();
        while (r.position() < end) {
            w.bit(r.bit());
        }
        appendNal(out, nal.header, w.finish());
    }
    return out;
}

std::vector<std::uint8_t> skipPicture(const SequenceParameters& sps, const PictureParameters& pps,
                                      std::uint32_t frameNum)
{
    BitWriter w;
    w.ue(0); // first_mb_in_slice
    w.ue(5); // slice_type: P, and every slice of the picture is P
    w.ue(static_cast<std::uint32_t>(pps.id));
    w.bits(frameNum & ((1u << sps.log2MaxFrameNum) - 1), sps.log2MaxFrameNum);
    if (sps.picOrderCntType == 0) {
        // x264 counts two per frame; the order only has to rise within the IDR period.
        w.bits((2 * frameNum) & ((1u << sps.log2MaxPicOrderCntLsb) - 1), sps.log2MaxPicOrderCntLsb);
        if (pps.bottomFieldPicOrderPresent) {
            w.ue(0); // delta_pic_order_cnt_bottom = 0, as se(v)
        }
    }
    if (pps.redundantPicCntPresent) {
        w.ue(0);
    }
    // Predict from the previous picture only, whatever the encoder's default list length.
    const bool overrideRefCount = pps.numRefIdxL0DefaultActive != 1;
    w.bit(overrideRefCount);
    if (overrideRefCount) {
        w.ue(0);
    }
    w.bit(0); // ref_pic_list_modification_flag_l0
    if (pps.weightedPred) {
        // An empty weight table: the default weights, i.e. a plain copy.
        w.ue(0); // luma_log2_weight_denom
        if (sps.chromaFormatIdc != 0) {
            w.ue(0); // chroma_log2_weight_denom
        }
        w.bit(0); // luma_weight_l0_flag
        if (sps.chromaFormatIdc != 0) {
            w.bit(0); // chroma_weight_l0_flag
        }
    }
    w.bit(0); // adaptive_ref_pic_marking_mode_flag: sliding window
    w.ue(0); // slice_qp_delta, as se(v)
    if (pps.deblockingFilterControlPresent) {
        w.ue(1); // disable_deblocking_filter_idc: nothing to filter in a copy
    }
    w.ue(static_cast<std::uint32_t>(sps.widthInMbs * sps.heightInMbs)); // mb_skip_run
    const std::vector<std::uint8_t> rbsp = w.finish();

    // Reference picture (nal_ref_idc 2): with picture order count type 2 two non-reference pictures
    // may not follow each other, and a reference copy is always valid.
    std::vector<std::uint8_t> unit;
    appendNal(unit, static_cast<std::uint8_t>(2 << 5 | kNalSlice), rbsp);
    return unit;
}

} // namespace tessaly::h264
