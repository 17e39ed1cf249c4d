// Compressed WAVE files through the audio converter: the format record and data read by the
// sound library's reader, the data decoded whole, converted piece by piece into a small buffer
// as playing does (whole blocks while the data lasts, what was not taken given again), which for
// a format of whole blocks must give the same PCM, and imported into WUZ audio as the editor
// imports a WAVE file.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "editor/model/resources.h"
#include "fuzz/fuzz_support.h"
#include "platform/audio_converter.h"
#include "sound/wave_file.h"

namespace {

// Most PCM the whole decode makes, and the most a decode may make for the import to follow.
constexpr uint64_t kDecodeCap = uint64_t(16) << 20;
constexpr size_t kImportCap = size_t(1) << 20;

// The data through the converter into a buffer of a few kilobytes at a time; the PCM made, at
// most kDecodeCap bytes and a piece.
std::vector<uint8_t> ConvertInPieces(platform::AudioConverter& converter, const std::vector<uint8_t>& source) {
    std::vector<uint8_t> pcm;
    static uint8_t destination[4096];
    const size_t room = sizeof destination - sizeof destination % converter.GetOutputBlockAlign();
    std::vector<uint8_t> held;  // source given and not taken yet
    size_t at = 0;
    for (int step = 0; step < 1000000 && pcm.size() < kDecodeCap; ++step) {
        const uint64_t wanted = std::max<uint64_t>(converter.SourceBytesFor(room), converter.GetSourceBlockAlign());
        const size_t more =
            size_t(std::min<uint64_t>(wanted > held.size() ? wanted - held.size() : 0, source.size() - at));
        held.insert(held.end(), source.begin() + ptrdiff_t(at), source.begin() + ptrdiff_t(at + more));
        at += more;
        const bool last = at == source.size();
        const uint32_t flags = (step == 0 ? platform::AUDIO_CONVERT_START : 0u) |
                               (last ? platform::AUDIO_CONVERT_END : platform::AUDIO_CONVERT_BLOCK_ALIGN);
        size_t used = 0, written = 0;
        const bool ok = converter.Convert(held.data(), held.size(), &used, destination, room, &written, flags);
        // What the converter says it took and wrote lies within what it was given.
        if (used > held.size() || written > room) std::abort();
        held.erase(held.begin(), held.begin() + ptrdiff_t(used));
        pcm.insert(pcm.end(), destination, destination + written);
        if (!ok || (last && used == 0 && written == 0)) break;
    }
    return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    const std::string path = FuzzWriteFile("in.wav", data, size);
    EWaveFileStream wave;
    if (path.empty() || wave.Open(path.c_str()) != 0) return 0;
    const auto* record = reinterpret_cast<const uint8_t*>(wave.GetFormat());
    const std::vector<uint8_t> format(record, record + WAVE_FORMAT_SIZE + wave.GetFormat()->cbSize);
    std::vector<uint8_t> source(std::min<size_t>(wave.GetLength(), FUZZ_READ_CAP));
    source.resize(wave.Read(source.data(), source.size()));
    wave.Close();

    std::vector<uint8_t> pcm;
    const bool decoded =
        platform::DecodeWaveData(format.data(), format.size(), source.data(), source.size(), &pcm, kDecodeCap);
    if (auto converter = platform::AudioConverter::Open(format.data(), format.size())) {
        const std::vector<uint8_t> pieces = ConvertInPieces(*converter, source);
        // A format of whole blocks gives what its size query promised, in pieces as in one go.
        if (decoded && converter->GetFramesPerBlock() != 0 &&
            (pcm.size() != converter->DestinationBytesFor(source.size()) || pieces != pcm))
            std::abort();
    }
    if (decoded && pcm.size() <= kImportCap) {
        ESoundResource sound;
        sound.ImportWave(path, 0);
    }
    return 0;
}
