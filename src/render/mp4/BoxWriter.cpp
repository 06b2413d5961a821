/*
 * Serialises the MP4 index and the sample descriptions it embeds as big-endian bytes in memory.
 * Everything goes through a BoxBuilder, which only appends: opening a box or descriptor leaves
 * room for its size, and closing it goes back to fill that in. movieIndex() walks the tracks and
 * nests each one's headers, edit list and sample tables inside one moov box. The sample entry
 * functions run separately, and their finished bytes come back in through TrackIndex::sampleEntry.
 * No file is touched here; Mp4Writer places the results.
 */
#include "render/mp4/BoxWriter.h"

#include <climits>
#include <string>
#include <string_view>

#include "platform/core/Error.h"
#include "render/h264/H264Syntax.h"

namespace tessaly::mp4 {

// Returns an offset and not a pointer, because later appends may reallocate the buffer. The offset
// is that of the size field itself, so the size close() computes includes the eight header bytes.
std::size_t BoxBuilder::open(const char (&type)[5])
{
    const std::size_t at = bytes_.size();
    u32(0);
    tag(type);
    return at;
}

// The version takes the top byte and the flags the low 24 bits of one word: version 1 with flags 3
// gives 0x01000003.
std::size_t BoxBuilder::openFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags)
{
    const std::size_t at = open(type);
    u32(std::uint32_t{version} << 24 | (flags & 0xffffff));
    return at;
}

// The size runs from the box's start to the current end of the buffer, so a box must be closed
// after its last child and before anything that follows it. The field has 32 bits, so a box built
// here must stay below 4 GiB.
void BoxBuilder::close(std::size_t at)
{
    const auto size = std::uint32_t(bytes_.size() - at);
    for (int i = 0; i < 4; ++i) {
        bytes_[at + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
    }
}

std::size_t BoxBuilder::openDescriptor(std::uint8_t descriptorTag)
{
    u8(descriptorTag);
    const std::size_t at = bytes_.size();
    zeros(4);
    return at;
}

// The length counts neither the tag nor its own four bytes, hence the 4 taken off. Each byte
// carries seven bits, and the high bit on the first three says that another follows: 200 becomes
// 80 80 81 48 in hex. Four such bytes hold lengths below 2^28.
void BoxBuilder::closeDescriptor(std::size_t at)
{
    const auto length = std::uint32_t(bytes_.size() - at - 4);
    for (int i = 0; i < 4; ++i) {
        bytes_[at + std::size_t(i)] = std::uint8_t(((length >> (21 - 7 * i)) & 0x7f) | (i < 3 ? 0x80 : 0));
    }
}

// Writes the lowest `bytes` bytes of the value, most significant first; higher ones are dropped,
// so u24() ignores the top byte of its argument.
void BoxBuilder::put(std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        bytes_.push_back(std::uint8_t(v >> (8 * i)));
    }
}

namespace {

// A 3 by 3 identity transform. The first two columns are 16.16 fixed point and the last is 2.30,
// which is why its 1.0 is 0x40000000 and not 0x00010000.
void unityMatrix(BoxBuilder& b)
{
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
        b.u32(v);
    }
}

// Creation and modification time (unknown, 0), then the timescale and the duration, in the box's
// version 0 or 1 layout; `id` goes between them in a track header.
void times(BoxBuilder& b, bool v1, std::optional<std::uint32_t> timescale, std::optional<std::uint32_t> id,
           std::uint64_t duration)
{
    // Version 1 widens the two times and the duration but not the timescale or the id. The flag
    // must match the version the caller gave openFull(), or a reader would misplace every field
    // after it.
    if (v1) {
        b.u64(0);
        b.u64(0);
    } else {
        b.u32(0);
        b.u32(0);
    }
    if (timescale) {
        b.u32(*timescale);
    }
    // A track header has no timescale of its own; its id is followed by a reserved word.
    if (id) {
        b.u32(*id);
        b.u32(0);
    }
    if (v1) {
        b.u64(duration);
    } else {
        b.u32(std::uint32_t(duration));
    }
}

void movieHeader(BoxBuilder& b, std::uint64_t duration, std::uint32_t nextTrackId)
{
    // Durations here are in milliseconds, so the 64-bit form starts at 2^32 ms, a little under 50
    // days.
    const bool v1 = needs64(duration);
    const std::size_t mvhd = b.openFull("mvhd", v1 ? 1 : 0, 0);
    times(b, v1, kMovieTimescale, std::nullopt, duration);
    b.u32(0x00010000); // rate 1.0
    b.u16(0x0100); // volume 1.0
    b.zeros(10);
    unityMatrix(b);
    b.zeros(24);
    b.u32(nextTrackId);
    b.close(mvhd);
}

void trackHeader(BoxBuilder& b, const TrackIndex& track)
{
    const bool v1 = needs64(track.movieDuration);
    const bool sound = track.kind == TrackKind::Sound;
    // A chapter track is in the movie but not enabled: players list it, they do not show it.
    const std::size_t tkhd = b.openFull("tkhd", v1 ? 1 : 0, track.kind == TrackKind::Chapters ? 2 : 3);
    times(b, v1, std::nullopt, track.id, track.movieDuration);
    b.zeros(8);
    b.u16(0); // layer
    b.u16(sound ? 1 : 0); // alternate group
    b.u16(sound ? 0x0100 : 0); // volume
    b.u16(0);
    unityMatrix(b);
    // Sizes are 16.16 fixed point: a width of 1920 is written as 0x07800000. A track that leaves
    // width and height at their defaults gets 0.
    b.u32(std::uint32_t(track.width) << 16);
    b.u32(std::uint32_t(track.height) << 16);
    b.close(tkhd);
}

// Maps the movie's time line onto the media. Entry durations count in kMovieTimescale, while
// `mediaTime` counts in the track's own timescale.
void editList(BoxBuilder& b, const TrackIndex& track, std::int64_t mediaTime)
{
    const std::size_t edts = b.open("edts");
    // One version covers all entries, so a single value that does not fit 32 bits widens them all.
    // The lead needs no test of its own as it is part of movieDuration; the media time is signed,
    // so it is held to the int32 range.
    const bool v1 = needs64(track.movieDuration) || mediaTime > INT32_MAX || mediaTime < INT32_MIN;
    const std::size_t elst = b.openFull("elst", v1 ? 1 : 0, 0);
    const auto entry = [&](std::uint64_t duration, std::int64_t time) {
        if (v1) {
            b.u64(duration);
            b.u64(std::uint64_t(time));
        } else {
            b.u32(std::uint32_t(duration));
            b.u32(std::uint32_t(std::int32_t(time)));
        }
        b.u32(0x00010000); // rate 1.0
    };
    b.u32(track.editLead > 0 ? 2 : 1);
    if (track.editLead > 0) {
        entry(track.editLead, -1); // empty: nothing of this track plays yet
    }
    // movieDuration includes the lead, so the lead is taken off again: 10000 with a lead of 500
    // gives an empty edit of 500 and then 9500 of media. The subtraction is unsigned, so the lead
    // must not exceed movieDuration.
    entry(track.movieDuration - track.editLead, mediaTime);
    b.close(elst);
    b.close(edts);
}

void mediaHeaderAndHandler(BoxBuilder& b, const TrackIndex& track)
{
    // This duration is in the track's timescale, usually much finer than the movie's, so mdhd may
    // need version 1 where tkhd does not.
    const bool v1 = needs64(track.duration);
    const std::size_t mdhd = b.openFull("mdhd", v1 ? 1 : 0, 0);
    times(b, v1, track.timescale, std::nullopt, track.duration);
    // Three letters of five bits each, counted from 'a' as 1: 21, 14 and 4 pack to 0x55c4.
    b.u16(0x55c4); // language "und"
    b.u16(0);
    b.close(mdhd);

    const std::size_t hdlr = b.openFull("hdlr", 0, 0);
    b.u32(0);
    std::string_view name;
    switch (track.kind) {
    case TrackKind::Video:
        b.tag("vide");
        name = "VideoHandler";
        break;
    case TrackKind::Sound:
        b.tag("soun");
        name = "SoundHandler";
        break;
    case TrackKind::Chapters:
        b.tag("text");
        name = "ChapterHandler";
        break;
    }
    b.zeros(12);
    b.raw({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    // The handler name ends in a zero byte, which the string_view does not include.
    b.u8(0);
    b.close(hdlr);
}

void mediaInformationHeaders(BoxBuilder& b, const TrackIndex& track)
{
    switch (track.kind) {
    case TrackKind::Video: {
        const std::size_t vmhd = b.openFull("vmhd", 0, 1);
        b.zeros(8);
        b.close(vmhd);
        break;
    }
    case TrackKind::Sound: {
        const std::size_t smhd = b.openFull("smhd", 0, 0);
        b.zeros(4);
        b.close(smhd);
        break;
    }
    case TrackKind::Chapters: {
        // QuickTime's base media header with its text media information.
        const std::size_t gmhd = b.open("gmhd");
        const std::size_t gmin = b.openFull("gmin", 0, 0);
        b.u16(0x0040); // graphics mode: dither copy
        b.u16(0x8000);
        b.u16(0x8000);
        b.u16(0x8000); // opcolor
        b.u16(0); // balance
        b.u16(0);
        b.close(gmin);
        const std::size_t text = b.open("text");
        unityMatrix(b);
        b.close(text);
        b.close(gmhd);
        break;
    }
    }
    const std::size_t dinf = b.open("dinf");
    const std::size_t dref = b.openFull("dref", 0, 0);
    b.u32(1);
    const std::size_t url = b.openFull("url ", 0, 1); // the data is in this file
    b.close(url);
    b.close(dref);
    b.close(dinf);
}

void sampleTables(BoxBuilder& b, const TrackIndex& track, bool wideOffsets)
{
    const std::size_t stbl = b.open("stbl");
    const std::size_t stsd = b.openFull("stsd", 0, 0);
    b.u32(1);
    // The entry is already a complete box, built by one of the sample entry functions below, so it
    // is copied in as it stands.
    b.raw(track.sampleEntry);
    b.close(stsd);

    const std::size_t stts = b.openFull("stts", 0, 0);
    b.u32(std::uint32_t(track.deltas.size()));
    for (const auto& [count, delta] : track.deltas) {
        b.u32(count);
        b.u32(delta);
    }
    b.close(stts);

    // Without an stss box every sample counts as a sync sample, while an empty one would mean that
    // none is. That is why the table is optional and not merely empty.
    if (track.syncSamples) {
        const std::size_t stss = b.openFull("stss", 0, 0);
        b.u32(std::uint32_t(track.syncSamples->size()));
        for (std::uint32_t n : *track.syncSamples) {
            b.u32(n);
        }
        b.close(stss);
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first chunk (from 1), samples per chunk
    // A run is written only where the samples per chunk change, and it holds until the next run's
    // first chunk: counts of 5, 5, 5, 3, 3 become (1, 5) and (4, 3).
    for (std::size_t i = 0; i < track.samplesPerChunk.size(); ++i) {
        if (runs.empty() || runs.back().second != track.samplesPerChunk[i]) {
            runs.emplace_back(std::uint32_t(i + 1), track.samplesPerChunk[i]);
        }
    }
    const std::size_t stsc = b.openFull("stsc", 0, 0);
    b.u32(std::uint32_t(runs.size()));
    for (const auto& [first, samples] : runs) {
        b.u32(first);
        b.u32(samples);
        b.u32(1); // the one sample description
    }
    b.close(stsc);

    const std::size_t stsz = b.openFull("stsz", 0, 0);
    b.u32(0); // sizes vary
    b.u32(std::uint32_t(track.sizes.size()));
    for (std::uint32_t size : track.sizes) {
        b.u32(size);
    }
    b.close(stsz);

    // The choice comes from the caller and is not derived from the offsets, since Mp4Writer sizes
    // the index room before the media is written. With 32-bit offsets each one must fit;
    // Mp4Writer::endChunk() throws when one does not.
    const std::size_t offsets = wideOffsets ? b.openFull("co64", 0, 0) : b.openFull("stco", 0, 0);
    b.u32(std::uint32_t(track.chunkOffsets.size()));
    for (std::uint64_t offset : track.chunkOffsets) {
        if (wideOffsets) {
            b.u64(offset);
        } else {
            b.u32(std::uint32_t(offset));
        }
    }
    b.close(offsets);
    b.close(stbl);
}

void trackBox(BoxBuilder& b, const TrackIndex& track, bool wideOffsets)
{
    const std::size_t trak = b.open("trak");
    trackHeader(b, track);
    // A lead needs an edit list even when no media time is set; the media then plays from 0.
    if (track.editMediaTime || track.editLead > 0) {
        editList(b, track, track.editMediaTime.value_or(0));
    }
    if (track.chapterTrack) {
        const std::size_t tref = b.open("tref");
        const std::size_t chap = b.open("chap");
        b.u32(*track.chapterTrack);
        b.close(chap);
        b.close(tref);
    }
    const std::size_t mdia = b.open("mdia");
    mediaHeaderAndHandler(b, track);
    const std::size_t minf = b.open("minf");
    mediaInformationHeaders(b, track);
    sampleTables(b, track, wideOffsets);
    b.close(minf);
    b.close(mdia);
    b.close(trak);
}

// The Nero chapter list, which libavformat, VLC and many players read besides the chapter track.
void chapterList(BoxBuilder& b, std::span<const ChapterMark> chapters)
{
    const std::size_t udta = b.open("udta");
    const std::size_t chpl = b.openFull("chpl", 1, 0);
    b.u32(0); // reserved in version 1
    // Count and title lengths are single bytes: movieIndex() skips longer lists, and
    // Mp4Writer::takeChapters() refuses titles over 255 bytes.
    b.u8(std::uint8_t(chapters.size()));
    for (const ChapterMark& chapter : chapters) {
        b.u64(chapter.start);
        b.u8(std::uint8_t(chapter.title.size()));
        b.raw({reinterpret_cast<const std::uint8_t*>(chapter.title.data()), chapter.title.size()});
    }
    b.close(chpl);
    b.close(udta);
}

} // namespace

std::vector<std::uint8_t> movieIndex(std::span<const TrackIndex> tracks, bool wideOffsets,
                                     std::span<const ChapterMark> chapters)
{
    std::uint64_t duration = 0;
    std::uint32_t nextTrackId = 1;
    for (const TrackIndex& track : tracks) {
        // The movie lasts as long as its longest track, leads included.
        duration = std::max(duration, track.movieDuration);
        // One above the highest id in use, whatever the order of the tracks: ids 1, 2 and 3 give
        // 4.
        nextTrackId = std::max(nextTrackId, track.id + 1);
    }
    BoxBuilder b;
    const std::size_t moov = b.open("moov");
    movieHeader(b, duration, nextTrackId);
    for (const TrackIndex& track : tracks) {
        trackBox(b, track, wideOffsets);
    }
    if (!chapters.empty() && chapters.size() <= kMaxChapterMarks) {
        chapterList(b, chapters);
    }
    b.close(moov);
    return b.take();
}

std::vector<std::uint8_t> avcSampleEntry(int width, int height, std::span<const std::uint8_t> parameterSets)
{
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    int spsCount = 0;
    int ppsCount = 0;
    for (const h264::NalUnit& unit : h264::splitAnnexB(parameterSets)) {
        // Whatever is not an SPS counts as a PPS, so an SPS, a PPS and one further unit bring one
        // of the counts to two and are refused below.
        std::vector<std::uint8_t>& nal = unit.type == h264::kNalSps ? sps : pps;
        ++(unit.type == h264::kNalSps ? spsCount : ppsCount);
        // splitAnnexB() keeps the header byte apart from the payload, but avcC stores whole NAL
        // units, so it is put back in front. This makes sps[0] the header and sps[1] the first
        // payload byte.
        nal.assign(1, unit.header);
        nal.insert(nal.end(), unit.payload.begin(), unit.payload.end());
    }
    // Four bytes are the least that lets sps[1] to sps[3] be read below, and 0xffff is the most
    // the 16-bit length fields can state.
    if (spsCount != 1 || ppsCount != 1 || sps.size() < 4 || sps.size() > 0xffff || pps.size() > 0xffff) {
        throw MediaError(std::string("the encoder's parameter sets are not one SPS and one PPS"));
    }
    BoxBuilder b;
    const std::size_t avc1 = b.open("avc1");
    b.zeros(6);
    b.u16(1); // data reference
    b.zeros(16);
    b.u16(std::uint16_t(width));
    b.u16(std::uint16_t(height));
    b.u32(0x00480000); // 72 dpi
    b.u32(0x00480000);
    b.u32(0);
    b.u16(1); // frames per sample
    b.zeros(32);
    b.u16(0x0018);
    b.u16(0xffff);

    const std::size_t avcC = b.open("avcC");
    b.u8(1);
    b.u8(sps[1]); // profile_idc
    b.u8(sps[2]); // constraint flags
    b.u8(sps[3]); // level_idc
    // The low two bits hold the length size less one, so 3 means four bytes, the form
    // toLengthPrefixed() produces; the upper six are reserved ones.
    b.u8(0xff); // four-byte NAL lengths
    b.u8(0xe1); // one SPS
    b.u16(std::uint16_t(sps.size()));
    b.raw(sps);
    b.u8(1);
    b.u16(std::uint16_t(pps.size()));
    b.raw(pps);
    b.close(avcC);

    // The encoder's VUI says BT.709 limited range too; some players read only this box.
    const std::size_t colr = b.open("colr");
    b.tag("nclx");
    // Colour primaries, transfer function and matrix, where 1 stands for BT.709 in each; the zero
    // byte after them leaves the full-range flag clear.
    b.u16(1);
    b.u16(1);
    b.u16(1);
    b.u8(0);
    b.close(colr);
    b.close(avc1);
    return b.take();
}

std::vector<std::uint8_t> aacSampleEntry(const AacTrack& track, std::uint32_t trackId)
{
    BoxBuilder b;
    const std::size_t mp4a = b.open("mp4a");
    b.zeros(6);
    b.u16(1); // data reference
    b.zeros(8);
    b.u16(track.channels);
    b.u16(16);
    b.zeros(4);
    // 16.16; rates above 65535 Hz do not fit, and decoders take the rate from the AudioSpecificConfig.
    b.u32(track.sampleRate <= 0xffff ? track.sampleRate << 16 : 0);

    const std::size_t esds = b.openFull("esds", 0, 0);
    // Descriptors nest like boxes and must be closed from the inside out: the decoder
    // configuration (0x04) holds the AudioSpecificConfig (0x05), and the sync layer (0x06) follows
    // it as a sibling inside the outer one.
    const std::size_t es = b.openDescriptor(0x03);
    b.u16(std::uint16_t(trackId));
    b.u8(0);
    const std::size_t config = b.openDescriptor(0x04);
    b.u8(0x40); // MPEG-4 audio
    // The stream type, 5, sits in the upper six bits and the lowest bit is a reserved one: 5 << 2
    // | 1 is 0x15.
    b.u8(0x15); // an audio stream
    b.u24(track.bufferSize);
    b.u32(track.maxBitrate);
    b.u32(track.avgBitrate);
    const std::size_t specific = b.openDescriptor(0x05);
    b.raw(track.audioSpecificConfig);
    b.closeDescriptor(specific);
    b.closeDescriptor(config);
    const std::size_t sl = b.openDescriptor(0x06);
    b.u8(0x02); // the predefined MP4 sync layer
    b.closeDescriptor(sl);
    b.closeDescriptor(es);
    b.close(esds);
    b.close(mp4a);
    return b.take();
}

std::vector<std::uint8_t> chapterSampleEntry()
{
    BoxBuilder b;
    const std::size_t text = b.open("text");
    b.zeros(6);
    b.u16(1); // data reference
    b.u32(0); // display flags
    b.u32(0); // justification: left
    b.zeros(6); // background colour: black
    b.zeros(8); // default text box
    b.zeros(8);
    b.u16(0); // font number
    b.u16(0); // font face: plain
    b.u8(0);
    b.u16(0);
    b.u16(0xffff);
    b.u16(0xffff);
    b.u16(0xffff); // foreground colour: white
    b.u8(0); // no font name
    b.close(text);
    return b.take();
}

std::vector<std::uint8_t> chapterSample(const std::string& title)
{
    if (title.size() > 0xffff) {
        throw InvalidArgumentError(std::string("a chapter title longer than 65535 bytes"));
    }
    BoxBuilder b;
    b.u16(std::uint16_t(title.size()));
    b.raw({reinterpret_cast<const std::uint8_t*>(title.data()), title.size()});
    // The box follows the text within the same sample but is not counted in the title's length. It
    // takes 12 bytes, so "Intro" makes a sample of 2 + 5 + 12 = 19 bytes, the sum Mp4Writer uses
    // when it estimates the file's size.
    const std::size_t encd = b.open("encd");
    b.u32(0x00000100); // UTF-8
    b.close(encd);
    return b.take();
}

} // namespace tessaly::mp4
