#include "platform/media/Mp4AudioTrack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "platform/core/Error.h"
#include "platform/media/Mp4Boxes.h"

namespace tessaly::mp4 {

namespace {

// No AAC frame comes near this (6144 bits per channel, 48 channels at most); past it a size is garbage.
constexpr std::uint32_t kMaxSampleBytes = 1 << 20;
// An esds is a few dozen bytes; this bounds what a damaged one can make us read.
constexpr std::size_t kMaxEsdsBytes = 64 * 1024;

// The fixed fields of a sound sample entry after its 8-byte sample entry header, by QuickTime version.
constexpr std::size_t kSoundFieldsV0 = 20;
constexpr std::size_t kSoundFieldsV1 = kSoundFieldsV0 + 16;
constexpr std::size_t kSoundFieldsV2 = kSoundFieldsV0 + 36;
constexpr std::size_t kSampleEntryHeader = 8;

bool isAac(std::uint8_t objectTypeIndication)
{
    // MPEG-4 audio, and the three MPEG-2 AAC profiles.
    return objectTypeIndication == 0x40 || (objectTypeIndication >= 0x66 && objectTypeIndication <= 0x68);
}

// Files that start with anything else are not MP4 or QuickTime at all, and their bytes mean nothing as
// box sizes.
bool startsLikeMp4(const Mp4File& file)
{
    std::array<std::uint8_t, 8> head{};
    if (file.readAt(0, head) < head.size()) {
        return false;
    }
    ByteReader fields(head);
    fields.skip(4);
    const std::uint32_t type = fields.u32();
    constexpr std::array kTopLevel{fourcc("ftyp"), fourcc("moov"), fourcc("mdat"), fourcc("free"),
                                   fourcc("skip"), fourcc("wide"), fourcc("pnot")};
    return std::find(kTopLevel.begin(), kTopLevel.end(), type) != kTopLevel.end();
}

// A full box's version byte, after which its 24 flag bits are skipped.
std::uint8_t fullBoxVersion(ByteReader& fields)
{
    const std::uint8_t version = fields.u8();
    fields.skip(3);
    return version;
}

// The timescale and duration of an mvhd or mdhd, which share their first fields.
struct Timing {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
};

Timing readTiming(const Mp4File& file, const Box& box)
{
    const std::vector<std::uint8_t> bytes = readPayload(file, box, 32);
    ByteReader fields(bytes);
    Timing timing;
    if (fullBoxVersion(fields) == 1) {
        fields.skip(16);
        timing.timescale = fields.u32();
        timing.duration = fields.u64();
    } else {
        fields.skip(8);
        timing.timescale = fields.u32();
        timing.duration = fields.u32();
    }
    if (fields.isShort() || timing.timescale == 0) {
        file.malformed("its '" + fourccText(box.type) + "' box gives no timescale");
    }
    return timing;
}

std::uint32_t readTrackId(const Mp4File& file, const Box& tkhd)
{
    const std::vector<std::uint8_t> bytes = readPayload(file, tkhd, 24);
    ByteReader fields(bytes);
    fields.skip(fullBoxVersion(fields) == 1 ? 16 : 8);
    const std::uint32_t id = fields.u32();
    if (fields.isShort()) {
        file.malformed("its track header ('tkhd') is cut short");
    }
    return id;
}

std::uint32_t readHandlerType(const Mp4File& file, const Box& hdlr)
{
    const std::vector<std::uint8_t> bytes = readPayload(file, hdlr, 12);
    ByteReader fields(bytes);
    fields.skip(8); // version, flags and QuickTime's component type
    return fields.u32();
}

// False for an edit list this reader leaves to the general path: several segments, an empty edit, or a
// rate other than 1.
bool readEdit(const Mp4File& file, const Box& elst, AudioTrackInfo& info)
{
    const std::vector<std::uint8_t> bytes = readPayload(file, elst, 8);
    ByteReader fields(bytes);
    const std::uint8_t version = fullBoxVersion(fields);
    if (version > 1) {
        return false;
    }
    const Table edits = readTable(file, elst, 8, fields.u32(), version == 1 ? 20 : 12);
    if (edits.count == 0) {
        return true;
    }
    if (edits.count > 1) {
        return false;
    }
    TableReader entries = edits.reader(file);
    ByteReader edit = entries.next();
    EditSegment segment;
    if (version == 1) {
        segment.duration = edit.u64();
        segment.mediaTime = std::int64_t(edit.u64());
    } else {
        segment.duration = edit.u32();
        segment.mediaTime = std::int32_t(edit.u32());
    }
    if (segment.mediaTime < 0 || edit.u32() != 0x00010000) {
        return false;
    }
    info.edit = segment;
    return true;
}

// A descriptor's length: up to four bytes of seven bits each, the high bit saying another follows.
std::uint32_t descriptorLength(ByteReader& fields)
{
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = fields.u8();
        length = length << 7 | (byte & 0x7f);
        if (!(byte & 0x80)) {
            break;
        }
    }
    return length;
}

// The decoder configuration of an esds; false when it lacks one this reader can hand on.
bool readDecoderConfig(const Mp4File& file, const Box& esds, AudioTrackInfo& info)
{
    constexpr std::uint8_t kEsDescriptor = 0x03, kDecoderConfig = 0x04, kDecoderSpecificInfo = 0x05;
    const std::vector<std::uint8_t> bytes = readPayload(file, esds, kMaxEsdsBytes);
    ByteReader fields(bytes);
    fields.skip(4); // version and flags
    if (fields.u8() != kEsDescriptor) {
        return false;
    }
    descriptorLength(fields);
    fields.skip(2); // ES_ID
    const std::uint8_t flags = fields.u8();
    if (flags & 0x80) {
        fields.skip(2); // the stream it depends on
    }
    if (flags & 0x40) {
        fields.skip(fields.u8()); // URL
    }
    if (flags & 0x20) {
        fields.skip(2); // OCR stream
    }
    if (fields.u8() != kDecoderConfig) {
        return false;
    }
    descriptorLength(fields);
    info.objectTypeIndication = fields.u8();
    fields.skip(1); // stream type
    info.bufferSizeDB = fields.u24();
    info.maxBitrate = fields.u32();
    info.avgBitrate = fields.u32();
    if (fields.u8() != kDecoderSpecificInfo) {
        return false;
    }
    const std::span<const std::uint8_t> config = fields.bytes(descriptorLength(fields));
    if (fields.isShort() || config.empty()) {
        return false;
    }
    info.decoderSpecificInfo.assign(config.begin(), config.end());
    return true;
}

// The esds of an mp4a entry: among its boxes, or in QuickTime's 'wave' box there.
std::optional<Box> findEsds(const Mp4File& file, BoxList boxes)
{
    while (std::optional<Box> box = boxes.next()) {
        if (box->type == fourcc("esds")) {
            return box;
        }
        if (box->type == fourcc("wave")) {
            if (std::optional<Box> esds = findBox(BoxList(file, *box), fourcc("esds"))) {
                return esds;
            }
        }
    }
    return std::nullopt;
}

// Reads the one 'mp4a' entry of the stsd into `info` and returns its data reference index; none when the
// description is not one this reader takes (several entries, another codec, an unknown layout).
std::optional<std::uint16_t> readSoundDescription(const Mp4File& file, const Box& stsd, AudioTrackInfo& info)
{
    const std::vector<std::uint8_t> header = readPayload(file, stsd, 8);
    ByteReader counts(header);
    // A version 1 stsd holds ISO's own version 1 sound entries, laid out unlike QuickTime's.
    if (fullBoxVersion(counts) != 0 || counts.u32() != 1) {
        return std::nullopt;
    }
    const std::optional<Box> entry = BoxList(file, stsd.payload + 8, stsd.end).next();
    if (!entry) {
        file.malformed("its sample description ('stsd') counts one entry but holds none");
    }
    if (entry->type != fourcc("mp4a")) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> bytes = readPayload(file, *entry, kSampleEntryHeader + kSoundFieldsV2);
    ByteReader fields(bytes);
    fields.skip(6); // reserved
    const std::uint16_t dataReference = fields.u16();
    const std::uint16_t version = fields.u16();
    fields.skip(6); // revision, vendor
    info.channels = fields.u16();
    fields.skip(6); // sample size, compression id, packet size
    info.sampleRate = fields.u32() >> 16;
    std::size_t fixed = kSampleEntryHeader + kSoundFieldsV0;
    if (version == 1) {
        fixed = kSampleEntryHeader + kSoundFieldsV1;
    } else if (version == 2) {
        fixed = kSampleEntryHeader + kSoundFieldsV2;
        fields.skip(4); // size of the structure
        const double rate = std::bit_cast<double>(fields.u64());
        const std::uint32_t channels = fields.u32();
        if (!(rate >= 1 && rate < 4294967296.0) || channels > 0xffff) {
            return std::nullopt;
        }
        info.sampleRate = std::uint32_t(rate);
        info.channels = std::uint16_t(channels);
    } else if (version != 0) {
        return std::nullopt;
    }
    if (entry->payloadSize() < fixed) {
        file.malformed("its sound description ('mp4a') is shorter than its version " + std::to_string(version)
                       + " fields");
    }
    const std::optional<Box> esds = findEsds(file, BoxList(file, entry->payload + fixed, entry->end));
    if (!esds || !readDecoderConfig(file, *esds, info) || !isAac(info.objectTypeIndication)) {
        return std::nullopt;
    }
    return dataReference;
}

// Whether the samples described with this data reference are in this file: its 'url ' or 'alis' entry
// is flagged self-contained. A reference to no entry means this file, as it does to libavformat.
bool samplesInThisFile(const Mp4File& file, const std::optional<Box>& dinf, std::uint16_t dataReference)
{
    const std::optional<Box> dref = dinf ? findBox(BoxList(file, *dinf), fourcc("dref")) : std::nullopt;
    if (!dref || dataReference == 0) {
        return true;
    }
    BoxList entries(file, dref->payload + 8, dref->end);
    std::optional<Box> entry;
    for (std::uint16_t i = 0; i < dataReference; ++i) {
        if (!(entry = entries.next())) {
            return true;
        }
    }
    const std::vector<std::uint8_t> bytes = readPayload(file, *entry, 4);
    return ByteReader(bytes).u32() & 1;
}

void keepFirst(std::optional<Box>& slot, const Box& box)
{
    if (!slot) {
        slot = box;
    }
}

struct MovieBoxes {
    std::optional<Box> mvhd;
    std::optional<Box> trak; // the one asked for
    bool fragmented = false; // or compressed: either way the tables here do not list the samples
};

MovieBoxes findMovieBoxes(const Mp4File& file, const Box& moov, int streamIndex)
{
    MovieBoxes movie;
    int tracks = 0;
    BoxList boxes(file, moov);
    while (std::optional<Box> box = boxes.next()) {
        switch (box->type) {
        case fourcc("mvhd"):
            keepFirst(movie.mvhd, *box);
            break;
        case fourcc("trak"):
            if (tracks++ == streamIndex) {
                movie.trak = box;
            }
            break;
        case fourcc("mvex"):
        case fourcc("cmov"):
            movie.fragmented = true;
            break;
        }
    }
    return movie;
}

struct SampleTableBoxes {
    std::optional<Box> stsd, stsz, stts, stsc;
    std::optional<Box> chunkOffsets; // stco or co64
    bool compactSizes = false;       // stz2
};

SampleTableBoxes findSampleTableBoxes(const Mp4File& file, const Box& stbl)
{
    SampleTableBoxes found;
    BoxList boxes(file, stbl);
    while (std::optional<Box> box = boxes.next()) {
        switch (box->type) {
        case fourcc("stsd"):
            keepFirst(found.stsd, *box);
            break;
        case fourcc("stsz"):
            keepFirst(found.stsz, *box);
            break;
        case fourcc("stz2"):
            found.compactSizes = true;
            break;
        case fourcc("stts"):
            keepFirst(found.stts, *box);
            break;
        case fourcc("stsc"):
            keepFirst(found.stsc, *box);
            break;
        case fourcc("stco"):
        case fourcc("co64"):
            keepFirst(found.chunkOffsets, *box);
            break;
        }
    }
    return found;
}

struct SampleTables {
    std::uint32_t constantSize = 0; // stsz: the size of every sample when not 0, and then no sizes table
    Table sizes;
    Table chunkOffsets;
    Table chunkRuns;
    Table timeToSample;
};

// False when the track's timing is PCM-style (a single stts entry of duration 1, which libavformat
// reads chunk by chunk) and so is not one sample per AAC frame.
bool checkTiming(const Mp4File& file, const SampleTables& tables, std::uint64_t sampleCount)
{
    TableReader runs = tables.timeToSample.reader(file);
    std::uint64_t timed = 0;
    while (runs.remaining() > 0) {
        ByteReader run = runs.next();
        timed += run.u32();
        if (tables.timeToSample.count == 1 && run.u32() == 1) {
            return false;
        }
    }
    if (timed != sampleCount) {
        file.malformed("its time-to-sample table ('stts') times " + std::to_string(timed)
                       + " samples but its size table ('stsz') has " + std::to_string(sampleCount));
    }
    return true;
}

// False when a run of chunks names a sample description other than the only one.
bool checkChunkRuns(const Mp4File& file, const SampleTables& tables, std::uint64_t sampleCount)
{
    // Beyond any stsz count, and low enough that adding one run's samples cannot overflow.
    constexpr std::uint64_t kEnough = std::uint64_t{1} << 32;
    const std::uint64_t chunkCount = tables.chunkOffsets.count;
    TableReader runs = tables.chunkRuns.reader(file);
    std::uint64_t covered = 0;
    std::uint32_t first = 0, perChunk = 0;
    while (runs.remaining() > 0) {
        ByteReader run = runs.next();
        const std::uint32_t nextFirst = run.u32();
        const std::uint32_t nextPerChunk = run.u32();
        if (run.u32() != 1) {
            return false;
        }
        if (first == 0 && nextFirst != 1) {
            file.malformed("its chunk table ('stsc') starts at chunk " + std::to_string(nextFirst) + ", not 1");
        }
        if (first != 0 && nextFirst <= first) {
            file.malformed("its chunk table ('stsc') has a run starting at chunk " + std::to_string(nextFirst)
                           + " after one at chunk " + std::to_string(first));
        }
        if (nextFirst > chunkCount || nextPerChunk == 0) {
            file.malformed("its chunk table ('stsc') has a run of " + std::to_string(nextPerChunk)
                           + " samples per chunk from chunk " + std::to_string(nextFirst) + " of "
                           + std::to_string(chunkCount));
        }
        if (first != 0) {
            covered = std::min(covered + std::uint64_t{nextFirst - first} * perChunk, kEnough);
        }
        first = nextFirst;
        perChunk = nextPerChunk;
    }
    if (first != 0) {
        covered = std::min(covered + (chunkCount + 1 - first) * perChunk, kEnough);
    }
    if (covered < sampleCount) {
        file.malformed("its chunk tables ('stsc', 'stco') place " + std::to_string(covered)
                       + " samples but its size table ('stsz') has " + std::to_string(sampleCount));
    }
    return true;
}

// Finds the sample tables of the stbl and checks that they agree; none for tables this reader leaves
// to the general path.
std::optional<SampleTables> readSampleTables(const Mp4File& file, const SampleTableBoxes& boxes, AudioTrackInfo& info)
{
    if (!boxes.stsz || !boxes.stts || !boxes.stsc || !boxes.chunkOffsets) {
        file.malformed("its sound track lacks one of its sample tables (stsz, stts, stsc, stco)");
    }
    SampleTables tables;
    {
        const std::vector<std::uint8_t> bytes = readPayload(file, *boxes.stsz, 12);
        ByteReader fields(bytes);
        fields.skip(4);
        tables.constantSize = fields.u32();
        info.sampleCount = fields.u32();
        tables.sizes = readTable(file, *boxes.stsz, 12, tables.constantSize ? 0 : info.sampleCount, 4);
    }
    const auto countedTable = [&](const Box& box, std::size_t entrySize) {
        const std::vector<std::uint8_t> bytes = readPayload(file, box, 8);
        ByteReader fields(bytes);
        fields.skip(4);
        return readTable(file, box, 8, fields.u32(), entrySize);
    };
    tables.timeToSample = countedTable(*boxes.stts, 8);
    tables.chunkRuns = countedTable(*boxes.stsc, 12);
    tables.chunkOffsets = countedTable(*boxes.chunkOffsets, boxes.chunkOffsets->type == fourcc("co64") ? 8 : 4);
    info.timeToSampleEntries = std::uint32_t(tables.timeToSample.count);
    if (!checkTiming(file, tables, info.sampleCount) || !checkChunkRuns(file, tables, info.sampleCount)) {
        return std::nullopt;
    }
    return tables;
}

} // namespace

// Where the iteration stands in each of the four tables.
class Mp4AudioTrack::Cursor {
public:
    Cursor(std::unique_ptr<Mp4File> source, const SampleTables& tables)
        : file(std::move(source)), constantSize(tables.constantSize), sizes(tables.sizes.reader(*file)),
          chunkOffsets(tables.chunkOffsets.reader(*file)), chunkRuns(tables.chunkRuns.reader(*file)),
          timeToSample(tables.timeToSample.reader(*file)), wideOffsets(tables.chunkOffsets.entrySize == 8)
    {
        readNextRun();
    }

    void enterNextChunk()
    {
        ByteReader entry = chunkOffsets.next();
        position = wideOffsets ? entry.u64() : entry.u32();
        ++chunk;
        if (chunk == nextRunFirst) {
            perChunk = nextRunPerChunk;
            readNextRun();
        }
        samplesLeftInChunk = perChunk;
    }

    std::uint32_t nextSize() { return constantSize ? constantSize : sizes.next().u32(); }

    std::uint32_t nextDuration()
    {
        while (durationsLeft == 0) {
            ByteReader run = timeToSample.next();
            durationsLeft = run.u32();
            duration = run.u32();
        }
        --durationsLeft;
        return duration;
    }

    const std::unique_ptr<Mp4File> file;
    std::uint64_t samplesRead = 0;
    std::uint64_t samplesLeftInChunk = 0;
    std::uint64_t position = 0;   // of the next sample in the file
    std::uint64_t decodeTime = 0; // of the next sample, in the track's timescale
    std::uint64_t bytesRead = 0;

private:
    void readNextRun()
    {
        nextRunFirst = 0;
        if (chunkRuns.remaining() > 0) {
            ByteReader run = chunkRuns.next();
            nextRunFirst = run.u32();
            nextRunPerChunk = run.u32();
        }
    }

    const std::uint32_t constantSize;
    TableReader sizes;
    TableReader chunkOffsets;
    TableReader chunkRuns;
    TableReader timeToSample;
    const bool wideOffsets;
    std::uint64_t chunk = 0; // counted from 1, as the stsc does
    std::uint64_t nextRunFirst = 0;
    std::uint32_t nextRunPerChunk = 0;
    std::uint32_t perChunk = 0;
    std::uint64_t durationsLeft = 0;
    std::uint32_t duration = 0;
};

std::unique_ptr<Mp4AudioTrack> Mp4AudioTrack::open(const std::filesystem::path& path, int streamIndex)
{
    auto file = std::make_unique<Mp4File>(path);
    if (streamIndex < 0 || !startsLikeMp4(*file)) {
        return nullptr;
    }
    const std::optional<Box> moov = findBox(BoxList(*file, 0, file->size()), fourcc("moov"));
    if (!moov) {
        file->malformed("it has no index of its samples ('moov' box): the recording is damaged or incomplete");
    }
    const MovieBoxes movie = findMovieBoxes(*file, *moov, streamIndex);
    if (movie.fragmented || !movie.trak) {
        return nullptr;
    }
    const std::optional<Box> mdia = findBox(BoxList(*file, *movie.trak), fourcc("mdia"));
    const std::optional<Box> hdlr = mdia ? findBox(BoxList(*file, *mdia), fourcc("hdlr")) : std::nullopt;
    if (!hdlr || readHandlerType(*file, *hdlr) != fourcc("soun")) {
        return nullptr;
    }
    const std::optional<Box> minf = findBox(BoxList(*file, *mdia), fourcc("minf"));
    const std::optional<Box> stbl = minf ? findBox(BoxList(*file, *minf), fourcc("stbl")) : std::nullopt;
    if (!stbl) {
        file->malformed("its sound track has no sample tables ('stbl' box)");
    }
    const SampleTableBoxes boxes = findSampleTableBoxes(*file, *stbl);
    if (boxes.compactSizes) {
        return nullptr;
    }
    if (!boxes.stsd) {
        file->malformed("its sound track has no sample description ('stsd' box)");
    }

    AudioTrackInfo info;
    info.fileSize = file->size();
    const std::optional<std::uint16_t> dataReference = readSoundDescription(*file, *boxes.stsd, info);
    if (!dataReference || !samplesInThisFile(*file, findBox(BoxList(*file, *minf), fourcc("dinf")), *dataReference)) {
        return nullptr;
    }
    if (const std::optional<Box> edts = findBox(BoxList(*file, *movie.trak), fourcc("edts"))) {
        const std::optional<Box> elst = findBox(BoxList(*file, *edts), fourcc("elst"));
        if (elst && !readEdit(*file, *elst, info)) {
            return nullptr;
        }
    }
    const std::optional<Box> tkhd = findBox(BoxList(*file, *movie.trak), fourcc("tkhd"));
    const std::optional<Box> mdhd = findBox(BoxList(*file, *mdia), fourcc("mdhd"));
    if (!movie.mvhd || !tkhd || !mdhd) {
        file->malformed("its movie, track or media header ('mvhd', 'tkhd', 'mdhd') is missing");
    }
    info.movieTimescale = readTiming(*file, *movie.mvhd).timescale;
    info.trackId = readTrackId(*file, *tkhd);
    const Timing media = readTiming(*file, *mdhd);
    info.timescale = media.timescale;
    info.mediaDuration = media.duration;

    const std::optional<SampleTables> tables = readSampleTables(*file, boxes, info);
    if (!tables) {
        return nullptr;
    }
    auto cursor = std::make_unique<Cursor>(std::move(file), *tables);
    return std::unique_ptr<Mp4AudioTrack>(new Mp4AudioTrack(std::move(info), std::move(cursor)));
}

Mp4AudioTrack::Mp4AudioTrack(AudioTrackInfo info, std::unique_ptr<Cursor> cursor)
    : info_(std::move(info)), cursor_(std::move(cursor))
{
}

Mp4AudioTrack::~Mp4AudioTrack() = default;

const AudioTrackInfo& Mp4AudioTrack::info() const
{
    return info_;
}

const Mp4File& Mp4AudioTrack::file() const
{
    return *cursor_->file;
}

bool Mp4AudioTrack::next(AudioSample& sample)
{
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    try {
        return advance(sample);
    } catch (...) {
        // The tables have moved past the sample that failed; going on would misplace every later one.
        failure_ = std::current_exception();
        throw;
    }
}

bool Mp4AudioTrack::advance(AudioSample& sample)
{
    Cursor& cursor = *cursor_;
    if (cursor.samplesRead == info_.sampleCount) {
        return false;
    }
    while (cursor.samplesLeftInChunk == 0) {
        cursor.enterNextChunk();
    }
    const std::uint32_t size = cursor.nextSize();
    const std::uint32_t duration = cursor.nextDuration();
    if (size == 0 || size > kMaxSampleBytes || duration == 0) {
        cursor.file->malformed("sample " + std::to_string(cursor.samplesRead + 1) + " of its sound has "
                               + std::to_string(size) + " bytes lasting " + std::to_string(duration)
                               + " ticks, which no AAC frame has");
    }
    if (size > info_.fileSize || cursor.position > info_.fileSize - size) {
        stopsEarly();
    }
    // Samples never share bytes; chunks that point at the same bytes over and over would make a small
    // file list endless sound.
    cursor.bytesRead += size;
    if (cursor.bytesRead > info_.fileSize) {
        cursor.file->malformed("its samples add up to more bytes than the file holds");
    }
    sample = AudioSample{.offset = cursor.position, .size = size, .duration = duration};
    cursor.position += size;
    cursor.decodeTime += duration;
    --cursor.samplesLeftInChunk;
    ++cursor.samplesRead;
    return true;
}

void Mp4AudioTrack::stopsEarly() const
{
    const double timescale = info_.timescale;
    const double priming = info_.edit ? double(info_.edit->mediaTime) : 0.0;
    const double stops = std::max(0.0, (double(cursor_->decodeTime) - priming) / timescale);
    const double lasts = info_.edit ? double(info_.edit->duration) / info_.movieTimescale
                                    : double(info_.mediaDuration) / timescale;
    throwRecordingStopsEarly(cursor_->file->path(), stops, lasts);
}

void throwRecordingStopsEarly(const std::filesystem::path& recording, double stops, double lasts)
{
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.1f s although the file says it lasts %.1f s", stops, lasts);
    throw MediaError("the sound of " + recording.string() + " stops at " + numbers
                     + ": the recording is damaged or incomplete");
}

} // namespace tessaly::mp4
