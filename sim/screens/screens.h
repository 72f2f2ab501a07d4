#pragma once
// Pictures of the two panels as a user would see them: each new picture as a PNG file
// (--screens DIR) and one animated GIF of both panels over the run (--movie FILE.gif), each frame
// held for the virtual time it was shown. Host code.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace screens {

inline constexpr int kBackWidth = 160, kBackHeight = 80;    // grey bytes
inline constexpr int kFrontWidth = 72, kFrontHeight = 16;   // red, green, blue bytes

// An RGB image.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The OLED: square grey pixels with a thin dark gap, `scale` image pixels each.
Image render_back(const uint8_t* grey, int scale);
// The LED matrix: round dots on a dark board, `scale` image pixels apart.
Image render_front(const uint8_t* rgb, int scale);

bool write_png(const std::string& path, const Image& image, std::string& error);

class Recorder {
  public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Either may be empty. Creates the folder and the movie file; false with `error` when they
    // cannot be made. Both panels start black at time 0.
    bool open(const std::string& screens_dir, const std::string& movie_path, std::string& error);
    void back_picture(uint64_t time_us, const uint8_t* grey);
    void front_picture(uint64_t time_us, const uint8_t* rgb);
    // Writes the last movie frame (held until `end_us`) and closes the movie. False with `error`
    // when any file could not be written.
    bool finish(uint64_t end_us, std::string& error);

    size_t pictures_written() const { return pictures_; }
    size_t movie_frames() const { return movie_frames_; }

  private:
    void picture(const char* panel, uint64_t time_us, const Image& image);
    void movie_change(uint64_t time_us);
    void put_movie_frame(uint64_t until_us);

    std::string dir_;
    std::string movie_path_;
    std::string error_;
    size_t pictures_ = 0;
    std::vector<uint8_t> back_;
    std::vector<uint8_t> front_;
    // Movie: the frame on screen since `shown_us`, written when the next one comes.
    void* gif_ = nullptr;
    uint64_t shown_us_ = 0;
    uint64_t written_cs_ = 0;  // time written so far, in hundredths of a second
    std::vector<uint8_t> pending_;  // palette indices of the frame on screen
    size_t movie_frames_ = 0;
};

}  // namespace screens
