// The Python module's native half: the library's codec, run with the GIL
// released. vornaki/__init__.py builds the standard library's shape (open,
// VzFile, compress, decompress, header) on the few calls here.
//
// Streaming runs the codec on a thread of its own, between two small
// queues that Python fills and empties. The codec pulls its input through a
// ByteSource and pushes its output through a ByteSink, each in 8000-byte
// chunks, and cannot stop halfway and return to its caller; on a thread it
// simply waits while Python reads the next piece of the file or takes the
// output. That thread never touches Python objects, so it never needs the
// GIL: Python does all reading and writing of file objects itself, and the
// memory held is the two queues and the codec's workspace, whatever the
// stream's length.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <vornaki/vornaki.hpp>

#include "lib/memory_io.hpp"
#include "lib/read_ahead.hpp"

namespace py = pybind11;

namespace {

using vornaki::ByteSink;
using vornaki::ByteSource;
using vornaki::HEADER_SIZE;
using vornaki::ReadAhead;
using vornaki::SpanSource;
using vornaki::VectorSink;

// How a run ended: "ok", or why not, with the byte offset in the .vz data
// where the trouble was first seen.
struct Outcome {
    std::string kind = "ok";
    std::string message;
    std::uint64_t offset = 0;
    std::uint64_t in_nbytes = 0;   // taken from the input
    std::uint64_t out_nbytes = 0;  // handed to the output
};

const char* damage_name(vornaki::DamageKind kind) {
    switch (kind) {
        case vornaki::DamageKind::none:
            return "ok";
        case vornaki::DamageKind::unknown_code:
            return "unknown_code";
        case vornaki::DamageKind::not_longest:
            return "not_longest";
        case vornaki::DamageKind::past_size:
            return "past_size";
        case vornaki::DamageKind::ends_early:
            return "ends_early";
        case vornaki::DamageKind::bad_end:
            return "bad_end";
        case vornaki::DamageKind::endless_chain:
            return "endless_chain";
    }
    return "damaged";
}

std::string nbytes_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

Outcome transfer_failed(vornaki::CodecStatus status) {
    Outcome out;
    out.kind = status == vornaki::CodecStatus::read_failed ? "read_failed" : "write_failed";
    out.message =
        out.kind == "read_failed" ? "the input could not be read" : "the output could not be written";
    return out;
}

Outcome damaged_at(std::uint64_t offset, std::string kind, const std::string& what) {
    Outcome out;
    out.kind = std::move(kind);
    out.offset = offset;
    out.message = "damaged at byte offset " + std::to_string(offset) + ": " + what;
    return out;
}

// Expands every file of the input, joined one after another, as vz -d does:
// after the last only padding (zero bytes alone, or 1Ah bytes alone, as
// transfers added) may follow; anything else there is damage.
Outcome expand_members(ByteSource& input, ByteSink& sink, vornaki::Codec& codec) {
    ReadAhead source(input);
    std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
    std::ptrdiff_t got = source.read(header_bytes.data(), header_bytes.size());
    if (got < 0) return transfer_failed(vornaki::CodecStatus::read_failed);
    if (!vornaki::has_signature(std::span(header_bytes.data(), static_cast<std::size_t>(got)))) {
        Outcome out;
        out.kind = "not_vornaki";
        out.message = "not a Vornaki file";
        return out;
    }
    if (got < static_cast<std::ptrdiff_t>(HEADER_SIZE))
        return damaged_at(0, "no_header", "too short to hold a header");
    std::uint64_t out_nbytes = 0;
    for (;;) {
        const vornaki::ContainerHeader header = *vornaki::decode_header(header_bytes);
        const std::uint64_t start = source.offset() - HEADER_SIZE;
        const vornaki::ExpandResult result = codec.expand(source, sink, header.orig_size);
        if (result.status != vornaki::CodecStatus::ok) return transfer_failed(result.status);
        if (result.damage.kind != vornaki::DamageKind::none)
            return damaged_at(start + result.damage.byte_offset, damage_name(result.damage.kind),
                              vornaki::damage_text(result.damage.kind));
        out_nbytes += result.out_nbytes;
        const std::uint64_t end = source.offset();
        got = source.read(header_bytes.data(), header_bytes.size());
        if (got < 0) return transfer_failed(vornaki::CodecStatus::read_failed);
        const auto begins = header_bytes.begin();
        const auto ends = begins + got;
        if (got > 0 && std::equal(begins, begins + std::min<std::ptrdiff_t>(got, vornaki::SIGNATURE_SIZE),
                                  vornaki::SIGNATURE.begin())) {
            if (got == static_cast<std::ptrdiff_t>(HEADER_SIZE)) continue;
            return damaged_at(end, "cut_header", "the next compressed file is too short to hold a header");
        }
        std::uint64_t extra = static_cast<std::uint64_t>(got);
        const std::uint8_t pad = header_bytes[0];
        bool padding =
            (pad == 0x00 || pad == 0x1A) && std::all_of(begins, ends, [pad](auto b) { return b == pad; });
        // A read comes back short only at the end of the input.
        std::array<std::uint8_t, 4096> chunk;
        for (bool more = got == static_cast<std::ptrdiff_t>(HEADER_SIZE); more;) {
            got = source.read(chunk.data(), chunk.size());
            if (got < 0) return transfer_failed(vornaki::CodecStatus::read_failed);
            extra += static_cast<std::uint64_t>(got);
            padding = padding &&
                      std::all_of(chunk.begin(), chunk.begin() + got, [pad](auto b) { return b == pad; });
            more = got == static_cast<std::ptrdiff_t>(chunk.size());
        }
        if (extra != 0 && !padding)
            return damaged_at(end, "not_a_file",
                              nbytes_text(extra) + " after the end of the stream " +
                                  (extra == 1 ? "is" : "are") + " not another compressed file");
        Outcome out;
        out.in_nbytes = source.offset();
        out.out_nbytes = out_nbytes;
        return out;
    }
}

std::span<const std::uint8_t> bytes_of(const py::buffer_info& info) {
    return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size * info.itemsize)};
}

py::tuple outcome_tuple(const Outcome& out) {
    return py::make_tuple(out.kind, out.message, out.offset, out.in_nbytes, out.out_nbytes);
}

// decompress(): the whole input in memory, the whole output gathered.
py::tuple expand_all(const py::buffer& data) {
    const py::buffer_info info = data.request();
    VectorSink sink;
    Outcome out;
    {
        vornaki::Codec codec;
        py::gil_scoped_release unlocked;
        SpanSource source(bytes_of(info));
        out = expand_members(source, sink, codec);
    }
    return py::make_tuple(py::bytes(reinterpret_cast<const char*>(sink.bytes.data()), sink.bytes.size()),
                          outcome_tuple(out));
}

// compress(): a whole .vz file, or None when the data is 4 GiB or more.
py::object compress_all(const py::buffer& data, std::uint16_t date, std::uint16_t time) {
    const py::buffer_info info = data.request();
    vornaki::CompressedFile file;
    {
        py::gil_scoped_release unlocked;
        file = vornaki::compress_to_vz(bytes_of(info), {date, time});
    }
    if (file.status != vornaki::FileStatus::ok) return py::none();
    return py::bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
}

// One stream, compressed or expanded on a thread of its own. Python puts
// input in when it is wanted and takes the output as it comes; the thread
// waits whenever it has no input or too much output not yet taken, so
// neither side holds more than a little of the stream.
class Pump {
public:
    // The output the thread may gather before it waits for Python to take it.
    static constexpr std::size_t OUTPUT_LIMIT = 64 * 1024;

    explicit Pump(bool compressing) : compressing_(compressing) {
        worker_ = std::thread([this] { run(); });
    }
    ~Pump() { stop(); }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    void put(std::span<const std::uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_pos_));
            input_pos_ = 0;
            input_.insert(input_.end(), bytes.begin(), bytes.end());
        }
        changed_.notify_all();
    }

    void end_input() {
        {
            std::lock_guard lock(mutex_);
            input_ended_ = true;
        }
        changed_.notify_all();
    }

    // Waits until there is output, the input is all taken, or the run is
    // over, and hands over the output gathered so far, chunk by chunk as
    // the codec wrote it.
    std::vector<std::vector<std::uint8_t>> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !output_.empty() || finished_ || wants_input_locked(); });
        std::vector<std::vector<std::uint8_t>> taken(std::make_move_iterator(output_.begin()),
                                                     std::make_move_iterator(output_.end()));
        output_.clear();
        output_nbytes_ = 0;
        lock.unlock();
        changed_.notify_all();
        return taken;
    }

    bool wants_input() {
        std::lock_guard lock(mutex_);
        return wants_input_locked();
    }

    // Over, and all its output taken.
    bool done() {
        std::lock_guard lock(mutex_);
        return finished_ && output_.empty();
    }

    Outcome outcome() {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

    // Ends the run where it stands (the codec's next read or write fails)
    // and waits for the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    bool wants_input_locked() const { return !finished_ && !input_ended_ && input_pos_ == input_.size(); }

    class Source : public ByteSource {
    public:
        explicit Source(Pump& pump) : pump_(pump) {}
        // Fills the codec's buffer whole, as a source must but at the end.
        std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
            std::size_t got = 0;
            std::unique_lock lock(pump_.mutex_);
            while (got < capacity) {
                if (pump_.input_pos_ == pump_.input_.size()) {
                    pump_.changed_.notify_all();  // Python may bring more
                    pump_.changed_.wait(lock, [this] {
                        return pump_.stopping_ || pump_.input_ended_ ||
                               pump_.input_pos_ < pump_.input_.size();
                    });
                }
                if (pump_.stopping_) return -1;
                const std::size_t n = std::min(capacity - got, pump_.input_.size() - pump_.input_pos_);
                if (n == 0) break;  // the input has ended
                std::memcpy(dest + got, pump_.input_.data() + pump_.input_pos_, n);
                pump_.input_pos_ += n;
                got += n;
            }
            if (pump_.input_pos_ == pump_.input_.size()) {
                lock.unlock();
                pump_.changed_.notify_all();
            }
            return static_cast<std::ptrdiff_t>(got);
        }

    private:
        Pump& pump_;
    };

    class Sink : public ByteSink {
    public:
        explicit Sink(Pump& pump) : pump_(pump) {}
        bool write(const std::uint8_t* src, std::size_t n) override {
            {
                std::unique_lock lock(pump_.mutex_);
                pump_.changed_.wait(
                    lock, [this] { return pump_.stopping_ || pump_.output_nbytes_ < OUTPUT_LIMIT; });
                if (pump_.stopping_) return false;
                pump_.output_.emplace_back(src, src + n);
                pump_.output_nbytes_ += n;
            }
            pump_.changed_.notify_all();
            return true;
        }

    private:
        Pump& pump_;
    };

    void run() {
        Source source(*this);
        Sink sink(*this);
        Outcome out;
        if (compressing_) {
            const vornaki::CompressResult result = codec_.compress(source, sink);
            if (result.status != vornaki::CodecStatus::ok) out = transfer_failed(result.status);
            out.in_nbytes = result.in_nbytes;
            out.out_nbytes = result.out_nbytes;
        } else {
            out = expand_members(source, sink, codec_);
        }
        {
            std::lock_guard lock(mutex_);
            outcome_ = out;
            finished_ = true;
        }
        changed_.notify_all();
    }

    const bool compressing_;
    vornaki::Codec codec_;  // made before the thread starts: MemoryError, not a dead thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> input_;  // given by Python, taken from input_pos_ on
    std::size_t input_pos_ = 0;
    bool input_ended_ = false;
    std::deque<std::vector<std::uint8_t>> output_;  // written by the codec, not yet taken
    std::size_t output_nbytes_ = 0;
    bool finished_ = false;
    bool stopping_ = false;
    Outcome outcome_;
    std::thread worker_;
};

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The native half of the vornaki module; use vornaki itself.";
    m.attr("HEADER_SIZE") = HEADER_SIZE;
    m.def("compress", &compress_all, py::arg("data"), py::arg("date"), py::arg("time"));
    m.def("decompress", &expand_all, py::arg("data"));
    m.def(
        "to_dos_stamp",
        [](std::int64_t seconds) {
            const vornaki::DosStamp stamp = vornaki::to_dos_stamp(static_cast<std::time_t>(seconds));
            return std::make_pair(stamp.date, stamp.time);
        },
        py::arg("seconds"));
    m.def(
        "decode_header",
        [](const py::buffer& data) -> py::object {
            const py::buffer_info info = data.request();
            const auto header = vornaki::decode_header(bytes_of(info));
            if (!header) return py::none();
            const vornaki::DosStamp stamp{header->file_date, header->file_time};
            py::object when = py::none();
            if (vornaki::valid_dos_stamp(stamp))
                when = py::int_(static_cast<std::int64_t>(vornaki::from_dos_stamp(stamp)));
            return py::make_tuple(header->orig_size, header->file_date, header->file_time, when);
        },
        py::arg("data"));
    m.def(
        "encode_header",
        [](std::uint32_t size, std::uint16_t date, std::uint16_t time) {
            const auto bytes = vornaki::encode_header({size, date, time});
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        },
        py::arg("size"), py::arg("date"), py::arg("time"));

    py::class_<Pump>(m, "Pump")
        .def(py::init<bool>(), py::arg("compressing"))
        .def("put",
             [](Pump& pump, const py::buffer& data) {
                 const py::buffer_info info = data.request();
                 pump.put(bytes_of(info));
             })
        .def("end_input", &Pump::end_input)
        .def("wait",
             [](Pump& pump) {
                 std::vector<std::vector<std::uint8_t>> chunks;
                 {
                     py::gil_scoped_release unlocked;
                     chunks = pump.wait();
                 }
                 py::list taken;
                 for (const auto& chunk : chunks)
                     taken.append(py::bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
                 return taken;
             })
        .def_property_readonly("wants_input", &Pump::wants_input)
        .def_property_readonly("done", &Pump::done)
        .def("outcome", [](Pump& pump) { return outcome_tuple(pump.outcome()); })
        .def("stop", [](Pump& pump) {
            py::gil_scoped_release unlocked;
            pump.stop();
        });
}
