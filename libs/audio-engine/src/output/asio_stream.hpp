#pragma once

// The running ASIO stream, shared by the opener and the backend's reconfigure.

#include "audio_engine/output/asio.hpp"

namespace audio_engine::asio_output {

struct AsioCallbackContext;

struct AsioStream {
  std::shared_ptr<asio::Driver> driver;
  std::unique_ptr<AsioCallbackContext> context;
  std::uint64_t block_bytes = 0;
  std::uint64_t bytes_per_second = 0;
  std::uint8_t channels = 0;
  bool is_pcm = true;
  unsigned sample_type = 0;
  AsioStream();
  AsioStream(AsioStream&&) noexcept;
  AsioStream& operator=(AsioStream&&) noexcept;
  ~AsioStream();
};

tl::expected<AsioStream, EngineError> open_stream(std::shared_ptr<asio::Driver> driver,
                                                  const format::EngineFormat& fmt);
// stop, clear the current context, dispose the buffers.
void close_stream(AsioStream& stream);
void set_pcm_io_format(asio::Driver& driver);

std::unique_ptr<output::OutputBackend> make_backend(std::string name, format::EngineFormat fmt, AsioStream stream,
                                                    std::shared_ptr<asio::Driver> driver, bool owns_com,
                                                    asio::ComFactory& com);

}  // namespace audio_engine::asio_output
