#include "platform/camera/frame_converter.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h takes FILE and size_t from the headers above.
#include <jpeglib.h>

namespace platform {

namespace {

constexpr int kBandRows = 16;  // rows decoded and compressed at a time

struct Errors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool warned = false;
    char first[JMSG_LENGTH_MAX] = {};  // the first warning's text
};

void OnError(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

// A damaged frame shows as a warning (corrupt data, a premature end): the
// first is kept, and the frame counts as damaged.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<Errors*>(cinfo->err);
    if (level >= 0 || e->warned) return;
    e->warned = true;
    (*cinfo->err->format_message)(cinfo, e->first);
}

// The converted frame goes into the converter's own room; a frame that
// does not fit is an error, never a larger buffer.
struct Destination {
    jpeg_destination_mgr pub;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    bool full = false;
};

void StartOutput(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->capacity;
    d->full = false;
}
boolean OutputFull(j_compress_ptr c) {
    reinterpret_cast<Destination*>(c->dest)->full = true;
    (*c->err->error_exit)(reinterpret_cast<j_common_ptr>(c));
    return FALSE;
}
void EndOutput(j_compress_ptr) {}

// The APP0 of the program's camera in place of whatever the frame had.
void CameraApp0(jpeg_compress_struct* c) {
    c->write_JFIF_header = TRUE;
    c->JFIF_major_version = 1;
    c->JFIF_minor_version = 1;
    c->density_unit = 0;
    c->X_density = 1;
    c->Y_density = 1;
    c->write_Adobe_marker = FALSE;
}

bool SampledAsTheCamera(const jpeg_decompress_struct& d) {
    const jpeg_component_info* k = d.comp_info;
    return d.num_components == 3 && k[0].h_samp_factor == 2 && k[0].v_samp_factor == 1 &&
           k[1].h_samp_factor == 1 && k[1].v_samp_factor == 1 && k[2].h_samp_factor == 1 &&
           k[2].v_samp_factor == 1;
}

// The quantisation table of component c as the frame header names it;
// null for a component the frame lacks or a table number out of range
// (the library checks those only as it starts decoding).
const JQUANT_TBL* TableOf(const jpeg_decompress_struct& d, int c) {
    if (c >= d.num_components) return nullptr;
    const int t = d.comp_info[c].quant_tbl_no;
    return t >= 0 && t < NUM_QUANT_TBLS ? d.quant_tbl_ptrs[t] : nullptr;
}

bool EightBitTable(const JQUANT_TBL* t) {
    if (!t) return false;
    for (UINT16 q : t->quantval)
        if (q == 0 || q > 255) return false;
    return true;
}

bool SameTable(const JQUANT_TBL* a, const JQUANT_TBL* b) {
    return a && b && std::memcmp(a->quantval, b->quantval, sizeof a->quantval) == 0;
}

}  // namespace

struct FrameConverter::Codec {
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    Errors errors;
    Destination dest;
};

FrameConverter::FrameConverter() : codec_(std::make_unique<Codec>()) {
    Codec& k = *codec_;
    k.d.err = jpeg_std_error(&k.errors.pub);
    k.c.err = &k.errors.pub;
    k.errors.pub.error_exit = OnError;
    k.errors.pub.emit_message = OnMessage;
    jpeg_create_decompress(&k.d);
    jpeg_create_compress(&k.c);
    k.dest.pub.init_destination = StartOutput;
    k.dest.pub.empty_output_buffer = OutputFull;
    k.dest.pub.term_destination = EndOutput;
    k.c.dest = &k.dest.pub;
}

FrameConverter::~FrameConverter() {
    jpeg_destroy_compress(&codec_->c);
    jpeg_destroy_decompress(&codec_->d);
}

void FrameConverter::Begin(uint16_t width, uint16_t height, size_t capacity) {
    width_ = width;
    height_ = height;
    out_.assign(capacity, 0);
    rows_.assign(size_t(width) * 3 * kBandRows, 0);
}

size_t FrameConverter::Convert(const uint8_t* frame, size_t size, const JpegFrame& shape) {
    Codec& k = *codec_;
    jpeg_decompress_struct& d = k.d;
    jpeg_compress_struct& c = k.c;
    k.dest.buffer = out_.data();
    k.dest.capacity = out_.size();
    k.dest.full = false;
    k.errors.warned = false;
    why_[0] = 0;
    if (setjmp(k.errors.jump)) {
        if (k.dest.full)
            std::snprintf(why_, sizeof why_, "converted, it is larger than %zu bytes", out_.size());
        else
            (*k.errors.pub.format_message)(reinterpret_cast<j_common_ptr>(&d), why_);
        jpeg_abort_compress(&c);
        jpeg_abort_decompress(&d);
        return 0;
    }
    // The frame up to its EOI: what follows is no part of it.
    jpeg_mem_src(&d, frame, static_cast<unsigned long>(shape.complete ? shape.end : size));
    jpeg_read_header(&d, TRUE);
    if (d.image_width != width_ || d.image_height != height_) {
        std::snprintf(why_, sizeof why_, "it is %ux%u", d.image_width, d.image_height);
        jpeg_abort_decompress(&d);
        return 0;
    }
    const bool keepCoefficients = d.jpeg_color_space == JCS_YCbCr && SampledAsTheCamera(d) &&
                                  EightBitTable(TableOf(d, 0)) && EightBitTable(TableOf(d, 1)) &&
                                  (d.comp_info[1].quant_tbl_no == d.comp_info[2].quant_tbl_no ||
                                   SameTable(TableOf(d, 1), TableOf(d, 2)));
    if (keepCoefficients) {
        // Only the coding changes: the coefficients go over as they are.
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
        jpeg_copy_critical_parameters(&d, &c);
        CameraApp0(&c);
        c.optimize_coding = FALSE;
        c.arith_code = FALSE;
        c.restart_interval = 0;
        jpeg_component_info* o = c.comp_info;
        o[2].quant_tbl_no = o[1].quant_tbl_no;
        if (o[0].quant_tbl_no == o[1].quant_tbl_no) {
            // The camera sends two DQT segments: chrominance gets its own
            // copy of the one table.
            const int spare = o[0].quant_tbl_no == 0 ? 1 : 0;
            if (!c.quant_tbl_ptrs[spare])
                c.quant_tbl_ptrs[spare] =
                    jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&c));
            *c.quant_tbl_ptrs[spare] = *c.quant_tbl_ptrs[o[0].quant_tbl_no];
            o[1].quant_tbl_no = o[2].quant_tbl_no = spare;
        }
        jpeg_write_coefficients(&c, coefficients);
        jpeg_finish_compress(&c);
        jpeg_finish_decompress(&d);
    } else {
        // Decoded and compressed again: YCbCr stays YCbCr, anything else
        // goes through RGB. The frame's own tables, in 8 bits, keep its
        // quality.
        unsigned int luma[DCTSIZE2], chroma[DCTSIZE2];
        const JQUANT_TBL* ql = TableOf(d, 0);
        const JQUANT_TBL* qc = d.num_components > 1 ? TableOf(d, 1) : ql;
        for (int i = 0; i < DCTSIZE2; ++i) {
            luma[i] = ql ? ql->quantval[i] : 1;
            chroma[i] = qc ? qc->quantval[i] : 1;
        }
        const bool ycc = d.jpeg_color_space == JCS_YCbCr;
        d.out_color_space = ycc ? JCS_YCbCr : JCS_RGB;
        jpeg_start_decompress(&d);
        c.image_width = width_;
        c.image_height = height_;
        c.input_components = 3;
        c.in_color_space = ycc ? JCS_YCbCr : JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_colorspace(&c, JCS_YCbCr);
        CameraApp0(&c);
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
        for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        jpeg_add_quant_table(&c, 0, luma, 100, TRUE);
        jpeg_add_quant_table(&c, 1, chroma, 100, TRUE);
        c.optimize_coding = FALSE;
        jpeg_start_compress(&c, TRUE);
        JSAMPROW band[kBandRows];
        for (int i = 0; i < kBandRows; ++i) band[i] = rows_.data() + size_t(i) * width_ * 3;
        while (d.output_scanline < d.output_height) {
            const JDIMENSION got = jpeg_read_scanlines(&d, band, kBandRows);
            jpeg_write_scanlines(&c, band, got);
        }
        jpeg_finish_compress(&c);
        jpeg_finish_decompress(&d);
    }
    if (k.errors.warned) {
        std::snprintf(why_, sizeof why_, "%s", k.errors.first);
        return 0;
    }
    return out_.size() - k.dest.pub.free_in_buffer;
}

}  // namespace platform
