#include "audio_engine/decode/dsd_file_source.hpp"
namespace audio_engine::decode {
tl::expected<std::unique_ptr<AudioSource>, EngineError> DsdFileSource::open(std::unique_ptr<ByteStream>) {
  return tl::unexpected(EngineError::decoder("decoder.dsf_header"));
}
}
