// WebP through libwebp: still pictures, alpha composited over white, the
// ICCP chunk's profile applied.
#include <cstring>
#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "colour.h"
#include "decoder.h"
#include "errors.h"
#include "picture_limits.h"

namespace qzgfx {

namespace {

// The ICCP chunk of an extended (VP8X) file; libwebpdemux checks the
// chunk layout.
Profile iccProfile(Bytes data)
{
    // The demuxer refers to the caller's bytes, so it is deleted before returning.
    WebPData whole{data.data, data.size};
    WebPDemuxer *demux = WebPDemux(&whole);
    // If the file cannot be parsed, there is no profile and the picture is decoded without one.
    if (!demux)
        return {};
    Profile p;
    WebPChunkIterator chunk;
    // The profile is used only when both the header flag and the first ICCP chunk are present.
    if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        p.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        // The profile bytes are taken before the iterator is released.
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return p;
}

class WebpDecoder final : public Decoder {
public:
    const char *name() const override { return "WebP"; }

    bool sniff(Bytes data) const override
    {
        // Bytes 4 to 7 hold the RIFF size, which is not checked here.
        return data.size >= 12 && std::memcmp(data.data, "RIFF", 4) == 0 && std::memcmp(data.data + 8, "WEBP", 4) == 0;
    }

    Header readHeader(Bytes data) const override
    {
        WebPBitstreamFeatures f;
        VP8StatusCode status = WebPGetFeatures(data.data, data.size, &f);
        // Truncated data gets its own message, apart from other failures.
        if (status == VP8_STATUS_NOT_ENOUGH_DATA)
            fail("truncated WebP data");
        if (status != VP8_STATUS_OK)
            fail("corrupt WebP data");
        if (f.has_animation)
            fail("unsupported format: animated WebP");
        Header h;
        h.format = 6;
        h.width = f.width;
        h.height = f.height;
        // `decode` relies on this: 24 means the picture has no alpha.
        h.bitsPerPixel = f.has_alpha ? 32 : 24;
        return h;
    }

    Image decode(Bytes data, const Header &header, const DecodeOptions &) const override
    {
        checkLimits(header.width, header.height);
        Image img = Image::allocate(header.width, header.height);
        if (header.bitsPerPixel == 24) {
            // Decodes straight into the image in blue, green, red order, using the image's own row
            // stride and byte size as the limits.
            if (!WebPDecodeBGRInto(data.data, data.size, img.pixels.get(), img.bytes(), int(img.stride)))
                fail("corrupt or truncated WebP data");
            convertToSrgb(img, iccProfile(data), Samples::Colour);
            return img;
        }
        // Alpha pictures go through a packed BGRA buffer first. A width of 100 gives 400 bytes per
        // row, which `bgraOverWhite` composites over white into the image row by row.
        const size_t stride = size_t(img.width) * 4;
        PixelBuffer bgra = allocatePixels(stride * size_t(img.height));
        if (!WebPDecodeBGRAInto(data.data, data.size, bgra.get(), stride * size_t(img.height), int(stride)))
            fail("corrupt or truncated WebP data");
        for (int y = 0; y < img.height; ++y)
            bgraOverWhite(bgra.get() + stride * size_t(y), img.row(y), img.width);
        // `iccProfile` parses the file a second time, after the pixels are decoded.
        convertToSrgb(img, iccProfile(data), Samples::Colour);
        return img;
    }
};

}  // namespace

const Decoder &webpDecoder()
{
    static const WebpDecoder decoder;
    return decoder;
}

}  // namespace qzgfx
