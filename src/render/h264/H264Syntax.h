#pragma once

// Just enough H.264 syntax to add frames to a stream that x264 started: read the parameter sets x264
// wrote and write P pictures in which every macroblock is skipped. Such a picture decodes to an exact
// copy of the one before it and costs about a dozen bytes, so a slide shown for minutes costs one key
// frame plus a few bytes per repeated frame.

#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::h264 {

enum NalType : int { kNalSlice = 1, kNalIdrSlice = 5, kNalSps = 7, kNalPps = 8 };

struct SequenceParameters {
    int profileIdc = 0;
    int id = 0;
    int chromaFormatIdc = 1;
    int log2MaxFrameNum = 4;
    int picOrderCntType = 0;
    int log2MaxPicOrderCntLsb = 4;
    int maxNumRefFrames = 1;
    int widthInMbs = 0;
    int heightInMbs = 0;
};

struct PictureParameters {
    int id = 0;
    int spsId = 0;
    bool entropyCodingCabac = false;
    bool bottomFieldPicOrderPresent = false;
    int numRefIdxL0DefaultActive = 1;
    bool weightedPred = false;
    bool deblockingFilterControlPresent = false;
    bool redundantPicCntPresent = false;
};

struct NalUnit {
    int type = 0;
    std::uint8_t header = 0;
    std::span<const std::uint8_t> payload; // after the NAL header byte, still with emulation prevention
};

// The NAL units of an Annex B byte stream, in order.
std::vector<NalUnit> splitAnnexB(std::span<const std::uint8_t> stream);

// Fail with a MediaError on syntax this writer does not support (CABAC, field coding, slice groups,
// picture order count type 1, scaling matrices).
SequenceParameters parseSequenceParameters(std::span<const std::uint8_t> payload);
PictureParameters parsePictureParameters(std::span<const std::uint8_t> payload);

// idr_pic_id of the first IDR slice of an Annex B access unit; a MediaError when it has none.
int idrPicIdOf(std::span<const std::uint8_t> accessUnit, const SequenceParameters& sps);

// The access unit with idr_pic_id set to `id` in every IDR slice. Key frames encoded apart (on several
// encoders) need this where two of them follow each other: consecutive IDRs must differ in it.
std::vector<std::uint8_t> withIdrPicId(std::span<const std::uint8_t> accessUnit, const SequenceParameters& sps,
                                       std::uint32_t id);

// The access unit with each NAL unit's start code replaced by its length in four bytes, as MP4 carries them.
std::vector<std::uint8_t> toLengthPrefixed(std::span<const std::uint8_t> accessUnit);

// One Annex B access unit: a reference P slice covering the picture with one mb_skip_run.
// frameNum counts the pictures since the last IDR (the IDR is 0); it is wrapped here.
std::vector<std::uint8_t> skipPicture(const SequenceParameters& sps, const PictureParameters& pps,
                                      std::uint32_t frameNum);

} // namespace tessaly::h264
