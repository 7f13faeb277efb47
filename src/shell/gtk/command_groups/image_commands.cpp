// Images: decoded from PNG or JPEG bytes or files with GdkPixbuf, or taken as RGBA pixels.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/callback_guard.hpp"
#include "gtk_common/glib_handle.hpp"
#include "shell/command_core/base64.hpp"
#include "shell/command_core/image_args.hpp"
#include "shell/command_core/image_resource.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_core/resource_args.hpp"
#include "shell/gtk/command_groups/command_context.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {
namespace {

namespace sc = shell::command_core;

// Copies the pixels into tightly packed RGBA. Source rows may be padded, so they are stepped by
// the stride: in an RGB image 3 pixels wide with stride 12, pixel x=2, y=1 is read at 12 + 6 = 18
// and written at (3 + 2) * 4 = 20.
Image rgba_of(GdkPixbuf* pixbuf) {
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The first factor is widened so that the product is not computed in 32 bits.
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      std::uint8_t* out = &image.rgba[(std::size_t{y} * image.width + x) * 4];
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      // A source without alpha has no fourth byte to read, so the pixel is made opaque.
      out[3] = alpha ? p[3] : 255;
    }
  }
  return image;
}

// Carries the size from the loader's signal handler back to decode. The signal comes only during
// write and close, both within decode, so a pointer to its local variable stays valid.
struct SizeCheck {
  int width = 0;
  int height = 0;
  bool too_large = false;
};

// The header's size is checked before decoding; the loader checks again what the decoder
// found, and shrinks its output to nothing when that is over the limits.
Result<Image> decode(const std::vector<std::uint8_t>& bytes) {
  auto format = sc::sniff_image_format(bytes);
  if (!format) return format.error();
  auto stated = sc::image_dimensions(bytes);
  if (!stated) return stated.error();
  if (auto size = sc::check_image_size(stated.value().width, stated.value().height); !size) return size.error();
  glib::Error error;
  // The loader is bound to the sniffed format, so GdkPixbuf does not choose a decoder by itself.
  const auto loader = glib::Object<GdkPixbufLoader>::adopt(
      gdk_pixbuf_loader_new_with_type(format.value() == sc::ImageFormat::Png ? "png" : "jpeg", error.out()));
  if (!loader) return make_error("this system cannot decode the image: " + glib::error_text(error));
  SizeCheck check;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int w, int h, gpointer data) {
                     guarded("Checking an image's size", [&] {
                       auto* size = static_cast<SizeCheck*>(data);
                       size->width = w;
                       size->height = h;
                       // Clamped before the cast, because a negative int would become a huge
                       // unsigned number.
                       if (!sc::check_image_size(static_cast<std::uint64_t>(std::max(w, 0)),
                                                 static_cast<std::uint64_t>(std::max(h, 0)))) {
                         size->too_large = true;
                         gdk_pixbuf_loader_set_size(self, 1, 1);
                       }
                     });
                   }),
                   &check);
  // The result is kept rather than returned at once, since a loader must be closed before it is
  // released. Closing also reports data that ended too early, and it gets its own error because a
  // GError already set must not be written over.
  const bool wrote = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) != FALSE;
  glib::Error close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out()) != FALSE;
  // Looked at before the other results: the shrunken decode may succeed or fail for its own
  // reasons, and the caller should hear about the size in both cases.
  if (check.too_large) {
    if (auto size = sc::check_image_size(static_cast<std::uint64_t>(std::max(check.width, 0)),
                                         static_cast<std::uint64_t>(std::max(check.height, 0)));
        !size) {
      return size.error();
    }
  }
  if (!wrote) return make_error("the image cannot be decoded: " + glib::error_text(error));
  if (!closed) return make_error("the image cannot be decoded: " + glib::error_text(close_error));
  // The loader owns this pixbuf; rgba_of copies the pixels out before the loader is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return make_error("the image cannot be decoded");
  return rgba_of(pixbuf);
}

// Stores the image as a resource of the caller's page and answers with its id and size. The weight
// is the pixel memory in bytes: 100 by 50 counts as 20000. Weight and size are read first because
// the image is moved away.
Result<json> keep(CommandContext& c, const CommandCaller& caller, Image image) {
  const std::size_t weight = image.rgba.size();
  const auto width = image.width;
  const auto height = image.height;
  auto rid =
      c.resources.add(CommandContext::page_of(caller), std::make_shared<sc::ImageResource>(std::move(image)), weight);
  if (!rid) return rid.error();
  return json{{"rid", rid.value()}, {"width", width}, {"height", height}};
}

// Closes the descriptor on every way out of the reader. It cannot be copied or moved, as two
// owners would close the same number twice. It does not test the value, so it must be given an
// open descriptor.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  FdCloser(FdCloser&&) = delete;
  FdCloser& operator=(FdCloser&&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

// Reads at most kMaxImageFileBytes, whatever the size the file reports: files under /proc
// report 0 and never end. Only regular files, opened without waiting (a FIFO would block).
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_error("no such file: " + path);
  const FdCloser closer(fd);
  struct stat info {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return make_error("not a regular file: " + path);
  const auto too_large = [] {
    return make_error("the file is larger than " + std::to_string(sc::kMaxImageFileBytes / (std::size_t{1024} * 1024)) +
                      " MiB");
  };
  // An early refusal by the stated size; the loop enforces the limit on the bytes that really
  // arrive.
  if (info.st_size > static_cast<off_t>(sc::kMaxImageFileBytes)) return too_large();
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  while (true) {
    // Whole chunks (some kernel files only read in aligned pieces); anything past the limit
    // tells a file that is too large from one that fits exactly.
    if (bytes.size() > sc::kMaxImageFileBytes) return too_large();
    const std::size_t at = bytes.size();
    // Grows by one chunk of 1 MiB, reads into it, then cuts back to what arrived. A 2.5 MiB file
    // typically takes three reads with data and a fourth that returns 0.
    bytes.resize(at + kChunk);
    const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
    if (got < 0) {
      if (errno == EINTR) {
        // An interrupted read delivered nothing. The new chunk is removed before the retry, or its
        // zeros would stay in the data.
        bytes.resize(at);
        continue;
      }
      return make_error("cannot read the file: " + path);
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    // Zero means the end of the file, so an empty file gives an empty vector and no error here.
    if (got == 0) return bytes;
  }
}

// Reads and decodes on a GLib worker thread; the answer is made on the UI thread, where the
// resource table lives.
void load_image_file(const Context& ctx, const CommandCaller& caller, std::string path, CommandReply reply) {
  CommandContext& c = *ctx;
  // A reference into the map, so the increment below takes the slot. Slots are taken and given
  // back on the UI thread, and the count needs no lock.
  auto& reads = c.image_reads[caller.window_label];
  if (reads >= sc::kMaxImageReadsPerWindow) {
    return reply(make_error("this window is reading " + std::to_string(sc::kMaxImageReadsPerWindow) +
                            " image files already; try again when they are done"));
  }
  reads += 1;
  // Shared with the worker, which fills in the outcome before the task returns; the callback reads
  // it only afterwards. An empty outcome means that the worker stored none.
  struct Job {
    std::string path;
    std::optional<Result<Image>> outcome;
  };
  // What the answer needs, used only by the callback. The weak context lets the application end
  // while a read is still running.
  struct Pending {
    std::weak_ptr<CommandContext> context;
    CommandCaller caller;
    CommandReply reply;
  };
  const auto task = glib::Object<GTask>::adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        guarded("An image read's answer", [&] {
          // Takes ownership first, so each return below also frees the request.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
          auto context = pending->context.lock();
          if (!context) return pending->reply(make_error("the application has ended"));
          // The slot is given back before the outcome is examined, so failed reads free it too.
          auto& count = context->image_reads[pending->caller.window_label];
          if (count > 0) count -= 1;
          if (!job->outcome) return pending->reply(make_error("the file could not be read"));
          if (!*job->outcome) return pending->reply(job->outcome->error());
          pending->reply(keep(*context, pending->caller, std::move(*job->outcome).value()));
        });
      },
      new Pending{ctx, caller, std::move(reply)}));
  // The task owns the job and deletes it when it is finalized, after the callback has run.
  g_task_set_task_data(task.get(), new Job{std::move(path), std::nullopt},
                       [](gpointer data) { delete static_cast<Job*>(data); });
  // GLib holds its own reference while the thread runs, so the local handle may go when this
  // function returns.
  g_task_run_in_thread(task.get(), [](GTask* self, gpointer, gpointer data, GCancellable*) {
    guarded("Reading an image", [&] {
      auto* job = static_cast<Job*>(data);
      try {
        auto bytes = read_image_file(job->path);
        job->outcome = bytes ? decode(bytes.value()) : Result<Image>(bytes.error());
      } catch (...) {
        // The task must still return, or its answer never comes.
        job->outcome = Result<Image>(make_error("the file could not be read: " + current_exception_text()));
      }
      // Signals completion only; the image or the error travels in the job.
      g_task_return_boolean(self, TRUE);
    });
  });
}

}  // namespace

// The three commands that create an image end in keep and answer with an id; the last two look an
// id up under the caller's page. Only the file command answers later, because its reading and
// decoding run on a worker thread.
void add_image_commands(CommandMap& map, const Context& ctx) {
  add_command<sc::ImageBytesArgs>(
      map, ctx, "image.from_bytes", sc::decode_image_from_bytes,
      [](CommandContext& c, const CommandCaller& caller, sc::ImageBytesArgs& args) -> Result<json> {
        auto image = decode(args.bytes);
        if (!image) return image.error();
        return keep(c, caller, std::move(image).value());
      });
  // The handler captures the context weakly, so that the registered command does not keep it
  // alive. It locks it because load_image_file needs the shared pointer to make its own weak one.
  add_async_command<sc::ImagePathArgs>(
      map, ctx, "image.from_path", sc::decode_image_from_path,
      [weak = std::weak_ptr<CommandContext>(ctx)](CommandContext&, const CommandCaller& caller, sc::ImagePathArgs& args,
                                                  CommandReply reply) {
        auto context = weak.lock();
        if (!context) return reply(make_error("the application has ended"));
        load_image_file(context, caller, std::move(args.path), std::move(reply));
      });
  // The pixels arrive as RGBA already, so they are stored without passing through decode.
  add_command<Image>(map, ctx, "image.from_rgba", sc::decode_image_from_rgba,
                     [](CommandContext& c, const CommandCaller& caller, Image& image) -> Result<json> {
                       return keep(c, caller, std::move(image));
                     });
  add_command<sc::RidArgs>(map, ctx, "image.rgba", sc::decode_rid,
                           [](CommandContext& c, const CommandCaller& caller, sc::RidArgs& args) -> Result<json> {
                             auto image = c.resources.get<sc::ImageResource>(CommandContext::page_of(caller), args.rid);
                             if (!image) return image.error();
                             // Raw bytes do not fit in a JSON string; as base64 the pixels take
                             // about a third more room.
                             return json(sc::base64_encode(image.value()->image->rgba));
                           });
  // Gives the dimensions without the cost of encoding the pixels.
  add_command<sc::RidArgs>(
      map, ctx, "image.size", sc::decode_rid,
      [](CommandContext& c, const CommandCaller& caller, sc::RidArgs& args) -> Result<json> {
        auto image = c.resources.get<sc::ImageResource>(CommandContext::page_of(caller), args.rid);
        if (!image) return image.error();
        return json{{"width", image.value()->image->width}, {"height", image.value()->image->height}};
      });
}

}  // namespace tidewell_desktop::shell::gtk::command_groups
