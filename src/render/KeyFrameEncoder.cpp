#include "render/KeyFrameEncoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <x264.h>
}

#include "platform/core/Error.h"

namespace tessaly {

namespace {

constexpr int kMaxQp = 51;
// The largest I/P and P/B quantiser ratio x264 takes: 6 log2(10), about 20 steps.
constexpr float kMaxQpFactor = 10.0f;
constexpr int kQpFactorSteps = 19;

std::string sizeText(const KeyFrameSettings& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

} // namespace

void KeyFrameEncoder::Closer::operator()(x264_t* encoder) const
{
    x264_encoder_close(encoder);
}

namespace {

void checkFirstQp(int qp)
{
    if (qp < 0 || qp > kMaxQp) {
        throw InvalidArgumentError("a first quantiser of " + std::to_string(qp) + " is outside H.264's 0 to " +
                                   std::to_string(kMaxQp));
    }
}

// How x264 is told that every picture comes with its own quantiser.
enum class QuantiserMode {
    // Any other mode makes x264 keep a quarter-size copy of each picture and estimate its cost there
    // (8 % of an encode, and 3.5 MB at 720p), only to be overridden. But this one allows only the
    // quantisers that its I/P and P/B factors give around its constant, about 20 steps either side.
    Constant,
    // Every quantiser; forced ones bypass the rate control.
    RateFactor,
};

// How x264 is to encode: every picture an IDR frame with the quantiser it comes with.
x264_param_t parametersFor(const KeyFrameSettings& settings, QuantiserMode mode)
{
    x264_param_t param;
    // stillimage: psycho-visual settings for text and graphics; zerolatency: each picture comes out of
    // the encode call that took it, so a key frame can be retried at once.
    if (x264_param_default_preset(&param, settings.preset.c_str(), "stillimage,zerolatency") < 0) {
        throw InvalidArgumentError("unknown x264 preset \"" + settings.preset + "\"");
    }
    // Sub-pixel refinement serves motion search, and no picture here is predicted from another: the
    // repeated frames are written by hand. At subme 1 it decides nothing else (the key frames come out
    // the same), but it makes x264 keep half-pel copies of every reconstructed picture, 6 MB per encoder
    // at 720p, and filter them. From subme 2 on, mode decision itself changes, so those presets keep it.
    if (param.analyse.i_subpel_refine == 1) {
        param.analyse.i_subpel_refine = 0;
    }
    param.i_log_level = X264_LOG_ERROR;
    param.i_width = settings.width;
    param.i_height = settings.height;
    param.i_csp = X264_CSP_I420;
    param.i_threads = settings.threads > 0 ? settings.threads : X264_THREADS_AUTO;
    param.b_sliced_threads = 1;
    param.i_fps_num = static_cast<std::uint32_t>(settings.frameRateNumerator);
    param.i_fps_den = static_cast<std::uint32_t>(settings.frameRateDenominator);
    param.i_timebase_num = param.i_fps_den;
    param.i_timebase_den = param.i_fps_num;
    param.b_vfr_input = 0;
    param.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    // Every picture is made a key frame: looking for a scene cut in each took a sixth of the encode and
    // changed no bit of it.
    param.i_scenecut_threshold = 0;
    param.b_repeat_headers = 0;
    param.b_annexb = 1;
    if (mode == QuantiserMode::Constant) {
        param.rc.i_rc_method = X264_RC_CQP;
        param.rc.i_qp_constant = std::min(settings.firstQp + kQpFactorSteps, kMaxQp);
        param.rc.f_ip_factor = kMaxQpFactor;
        param.rc.f_pb_factor = kMaxQpFactor;
    } else {
        param.rc.i_rc_method = X264_RC_CRF;
        // A factor of 0 would mean lossless, which Baseline has not; the forced quantisers bypass it.
        param.rc.f_rf_constant = float(std::max(settings.firstQp, 1));
        param.rc.i_qp_min = 0;
        param.rc.i_qp_max = kMaxQp;
    }
    // One quantiser for the whole picture: adaptive quantisation takes bits from flat areas, the
    // background that text sits on, and lowered SSIM in our measurements.
    param.rc.i_aq_mode = X264_AQ_NONE;
    // The pictures are BT.709 limited range (PictureConversion); say so, or players guess per resolution.
    param.vui.i_colorprim = 1;
    param.vui.i_transfer = 1;
    param.vui.i_colmatrix = 1;
    param.vui.b_fullrange = 0;
    if (x264_param_apply_profile(&param, "baseline") < 0) {
        throw MediaError(std::string("x264 refused the baseline profile"));
    }
    return param;
}

// An encoder that takes every quantiser from the first to the coarsest: constant-QP mode when its
// range reaches that far (a first quantiser of 12 or more), rate factor mode otherwise.
x264_t* openEncoder(const KeyFrameSettings& settings)
{
    x264_param_t param = parametersFor(settings, QuantiserMode::Constant);
    if (x264_t* encoder = x264_encoder_open(&param)) {
        x264_param_t taken;
        x264_encoder_parameters(encoder, &taken);
        if (taken.rc.i_qp_min <= settings.firstQp && taken.rc.i_qp_max >= kMaxQp) {
            return encoder;
        }
        x264_encoder_close(encoder);
    }
    param = parametersFor(settings, QuantiserMode::RateFactor);
    return x264_encoder_open(&param);
}

} // namespace

KeyFrameEncoder::KeyFrameEncoder(const KeyFrameSettings& settings) : settings_(settings)
{
    checkFirstQp(settings.firstQp);
    encoder_.reset(openEncoder(settings));
    if (!encoder_) {
        throw MediaError("x264 cannot encode pictures of " + sizeText(settings));
    }
    readParameterSets();
    repeatFrames_.reserve(std::size_t{1} << sps_.log2MaxFrameNum);
    for (std::uint32_t n = 0; n < (1u << sps_.log2MaxFrameNum); ++n) {
        repeatFrames_.push_back(h264::skipPicture(sps_, pps_, n));
    }
}

void KeyFrameEncoder::readParameterSets()
{
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_.get(), &nals, &count) < 0) {
        throw MediaError(std::string("x264 did not write its parameter sets"));
    }
    bool haveSps = false;
    bool havePps = false;
    for (int i = 0; i < count; ++i) {
        const std::span<const std::uint8_t> whole(nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload));
        for (const h264::NalUnit& unit : h264::splitAnnexB(whole)) {
            if (unit.type == h264::kNalSps) {
                sps_ = h264::parseSequenceParameters(unit.payload);
                haveSps = true;
            } else if (unit.type == h264::kNalPps) {
                pps_ = h264::parsePictureParameters(unit.payload);
                havePps = true;
            } else {
                continue; // the version SEI is not configuration
            }
            parameterSets_.insert(parameterSets_.end(), whole.begin(), whole.end());
        }
    }
    if (!haveSps || !havePps) {
        throw MediaError(std::string("x264 wrote no SPS or no PPS"));
    }
    if (pps_.spsId != sps_.id) {
        throw MediaError(std::string("x264's PPS refers to another SPS"));
    }
}

KeyFrameEncoder::~KeyFrameEncoder() = default;

const std::vector<std::uint8_t>& KeyFrameEncoder::repeatFrame(std::uint32_t frameNum) const
{
    return repeatFrames_[frameNum & ((1u << sps_.log2MaxFrameNum) - 1)];
}

std::vector<std::uint8_t> KeyFrameEncoder::encode(const AVFrame& picture, int qp)
{
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int plane = 0; plane < 3; ++plane) {
        in.img.plane[plane] = picture.data[plane];
        in.img.i_stride[plane] = picture.linesize[plane];
    }
    in.i_type = X264_TYPE_IDR;
    in.i_qpplus1 = qp + 1;
    in.i_pts = nextPts_++;

    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    if (size < 0) {
        throw MediaError("x264 failed to encode a " + sizeText(settings_) + " key frame");
    }
    if (size == 0 || count == 0 || out.i_type != X264_TYPE_IDR || out.i_qpplus1 != qp + 1) {
        throw MediaError(std::string("x264 held back, re-typed or re-quantised a key frame"));
    }
    // x264 lays the payloads of one call out back to back.
    return {nals[0].p_payload, nals[0].p_payload + size};
}

std::vector<std::uint8_t> KeyFrameEncoder::refitKeyFrame(const AVFrame& picture, KeyFrameTry& tried,
                                                         std::int64_t budgetBytes)
{
    for (;;) {
        // About six quantiser steps halve the size; one more than the estimate converges in few tries.
        const double over = std::log2(double(tried.bytes) / double(std::max<std::int64_t>(budgetBytes, 1)));
        tried.qp = std::min(kMaxQp, tried.qp + std::max(1, int(std::ceil(6.0 * over)) + 1));
        std::vector<std::uint8_t> unit = encode(picture, tried.qp);
        tried.bytes = std::int64_t(unit.size());
        if (tried.bytes <= budgetBytes || tried.qp == kMaxQp) {
            return unit;
        }
    }
}

} // namespace tessaly
