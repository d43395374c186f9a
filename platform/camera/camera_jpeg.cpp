/*
 * Compresses an RGB frame to a JPEG in memory with libjpeg and returns the bytes as a vector.
 * Settings are made first, then the header, optional comment and rows are written in order. A
 * libjpeg error jumps back to the setjmp point, which frees everything and returns an empty
 * vector.
 */
#include "platform/camera/camera_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h takes FILE and size_t from the headers above.
#include <jpeglib.h>

namespace platform {

namespace {
struct ErrorManager {
    // Must stay the first member: OnError casts libjpeg's pointer to it back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void OnError(j_common_ptr cinfo) {
    // error_exit must not return, and libjpeg's own handler would end the process.
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
}  // namespace

std::vector<uint8_t> CompressCameraFrame(const uint8_t* rgb, int width, int height,
                                         const CameraJpegOptions& options) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set before; it resets the other parameters, so the
    // overrides come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.optimize_coding = FALSE;
    if (options.fastDct) cinfo.dct_method = JDCT_IFAST;
    cinfo.restart_interval = options.restartInterval;
    cinfo.write_JFIF_header = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // A marker can only go between jpeg_start_compress and the first row.
    if (options.comment) {
        const char text[] = "camera frame";
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(text), sizeof text - 1);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // mem and size are final only after jpeg_finish_compress.
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

}  // namespace platform
