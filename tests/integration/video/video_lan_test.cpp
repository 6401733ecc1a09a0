// The camera video test on the test LAN: "Test" and "Check" of the main window drive the real
// viewer against simulated cameras (motion JPEG over HTTP, RTSP from gst-rtsp-server) and the
// preview shows their frames by colour, or the failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forms/testing.h"
#include "platform/video/preview.h"
#include "platform/video/viewer.h"
#include "tests/lan/lan.h"
#include "tests/unit/tool/fixture.h"
#include "tool/form_main.h"

namespace tooltest {
namespace {

using namespace std::chrono_literals;

// The two logins differ so that a stream shows which one was sent: this one goes only into the
// settings file, the "viewer" one below only into the option boxes. A camera set to require one of
// them refuses the other.
constexpr char kCheckUser[] = "checker";
constexpr char kCheckPassword[] = "Ch3ck-pw";
constexpr char kBoxUser[] = "viewer";
constexpr char kBoxPassword[] = "B0x-pw-77";

// A solid colour as the sim's option and as a QColor.
struct Colour {
    // Six hex digits without a leading '#', since Camera() puts them straight behind "color=":
    // kRed becomes "color=ff0000".
    const char* option;
    QColor rgb;
};
const Colour kRed{"ff0000", QColor(255, 0, 0)};
const Colour kBlue{"0000ff", QColor(0, 0, 255)};

// Video coding shifts colours a little, so each channel may differ by up to 39. A decoded (254, 1,
// 0) still passes as red, while red against blue differs by 255 in two channels and fails.
bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Drives the main window against simulated cameras. A test first starts its cameras with Camera(),
// then SelectCamera() loads the window on the first call and searches again on later ones,
// SetBoxes() fills in the port and login, and ClickTest() starts the viewer. The result is read
// from the preview widget through WaitPreview() and from the lines the camera process prints.
// Cameras must be up before the click, and the window goes before they do.
class VideoLanTest : public ToolFixture {
  protected:
    void SetUp() override {
        lan_ = lantest::CurrentLan();
        // Skipping returns before the base SetUp has run, so TearDown() repeats this condition to
        // leave out the base TearDown in the same case.
        if (!lan_ || lan_->Devices() < 2) GTEST_SKIP() << "needs the test LAN";
        ToolFixture::SetUp();
        config_ = folder + "/config";
        std::filesystem::create_directories(config_ + "/vantrel");
        // Has to be in place before the window loads and the viewer looks for its settings, so
        // that the login comes from this test's folder and not from the user's own configuration.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        std::ofstream(config_ + "/vantrel/settings.ini")
            << "[camera_check]\nuser=" << kCheckUser << "\npassword=" << kCheckPassword << "\n";
        // The viewer is the real one; the search controls are stand-ins.
        tool::HostedControl::SetFactory(
            [this](const tool::HostedControlData& data, const CLSID&, IDispatch** out) {
                const std::string name = data.name;
                if (name == "VideoViewer") return video::CreateVideoViewer(form->Window(), out);
                FakeControl* c = name == "SDC" ? static_cast<FakeControl*>(&sdc)
                                               : static_cast<FakeControl*>(&davrix);
                c->AddRef();
                *out = c;
                return S_OK;
            });
    }
    void TearDown() override {
        form.reset();
        sims_.clear();
        if (lan_ && lan_->Devices() >= 2) ToolFixture::TearDown();
    }

    // devicesim "video" on device `n` (from 1) with extra options.
    lantest::DeviceProcess& Camera(int n, const Colour& colour,
                                   const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--proto", "video",  "--ip",  lan_->DeviceIp(n),
                                         "--port",  "8080",   "--opt", std::string("color=") + colour.option};
        // Each option gets its own "--opt" in front: {"auth=digest"} adds the two arguments
        // "--opt" and "auth=digest".
        for (const std::string& o : options) {
            args.push_back("--opt");
            args.push_back(o);
        }
        // Held by pointer, so the reference returned for a first camera stays valid when a second
        // one makes the vector grow.
        sims_.push_back(std::make_unique<lantest::DeviceProcess>(lan_->DeviceNs(n),
                                                                 lantest::DevicesimPath(), args));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a reference.
        EXPECT_TRUE(sims_.back()->Ready());
        return *sims_.back();
    }

    // The window with one camera row for `mac` at device `n`, selected.
    void SelectCamera(const std::string& mac, int n, const std::string& port = "8080") {
        sdc.cameras = {{mac, lan_->DeviceIp(n), std::stoi(port), "255.255.0.0", "", "", "", ""}};
        if (!form) {
            ASSERT_TRUE(LoadForm());
            form->Show();
        } else {
            form->cmd_search_Click();
        }
        // Row 0 is the heading; row 1 is the one camera set above. The click selects it, after
        // which Test has to be enabled.
        forms::test::ClickGridCell(form->Grid_List(), 1, 1);
        ASSERT_TRUE(form->Get<forms::CommandButton>("cmd_Test").Enabled());
    }

    // The port here is the one for RTSP; the HTTP port is taken from txt_camera(3).
    void SetBoxes(const std::string& videoPort, const std::string& user,
                  const std::string& password) {
        form->Get<forms::TextBox>("Text1", 0).SetText(videoPort);
        form->Get<forms::TextBox>("Text1", 1).SetText(user);
        form->Get<forms::TextBox>("Text1", 2).SetText(password);
    }

    void ClickTest() { forms::Dispatch(form->Get<forms::CommandButton>("cmd_Test").Click); }

    // Looked up afresh on each call and not kept, because the preview belongs to the window. Null
    // when the window holds no such widget.
    video::Preview* Preview() {
        return form->Window()->findChild<video::Preview*>("VideoViewerPreview");
    }

    // Runs the event loop until `done` holds (checked at each change of the preview) or the
    // limit passes.
    bool WaitPreview(const std::function<bool(video::Preview&)>& done,
                     std::chrono::milliseconds limit = 20s) {
        video::Preview* p = Preview();
        if (p == nullptr) return false;
        // The state may already be reached with no further change to come, in which case waiting
        // for `changed` would only run into the limit.
        if (done(*p)) return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        p->changed = [&] {
            if (done(*p)) loop.quit();
        };
        timer.start(static_cast<int>(limit.count()));
        loop.exec();
        // The callback refers to locals of this function, so it must be removed before they go.
        p->changed = {};
        // Asked again instead of noting why the loop ended: after a timeout the answer is false
        // unless the state holds after all. `done` is therefore called several times and must
        // tolerate that.
        return done(*p);
    }

    // Waits for `count` more frames and checks each one's colour.
    bool FramesOf(const QColor& colour, int count = 3) {
        video::Preview* p = Preview();
        if (p == nullptr) return false;
        // Counting is relative to the frames already shown: with 5 shown and a count of 3, the
        // wait ends at 8, and the fifth frame is not judged. Call this after ClickTest(), so that
        // the start belongs to the new stream.
        const int start = p->FrameCount();
        bool allMatch = true;
        const bool got = WaitPreview([&](video::Preview& v) {
            if (v.FrameCount() > start && !v.Frame().isNull()) {
                const QImage f = v.Frame();
                // The picture is one solid colour, so its centre pixel stands for all of it.
                // allMatch is never set back to true: a single wrong frame fails the check even if
                // later ones match.
                if (!Near(f.pixelColor(f.width() / 2, f.height() / 2), colour)) allMatch = false;
            }
            return v.FrameCount() >= start + count;
        });
        if (!got || !allMatch)
            ADD_FAILURE() << "frames " << p->FrameCount() - start << ", status \""
                          << p->Status().toStdString() << "\"";
        return got && allMatch;
    }

    bool StatusIs(const QString& text) {
        return WaitPreview([&](video::Preview& v) { return v.Status() == text; });
    }

    // Empty when the test does not run inside the test LAN.
    std::optional<lantest::Lan> lan_;
    std::string config_;
    std::vector<std::unique_ptr<lantest::DeviceProcess>> sims_;
};

// The boxes hold a login that the camera refuses, so red frames can only come from the login in
// settings.ini.
TEST_F(VideoLanTest, CheckShowsMotionJpegWithTheSettingsLogin) {
    auto& cam = Camera(1, kRed, {std::string("user=") + kCheckUser,
                                 std::string("pass=") + kCheckPassword});
    // Character 16 "3": Test runs Check, whatever the option boxes hold.
    SelectCamera("02-37-58-00-00-31", 1);
    SetBoxes("554", "nobody", "wrong");
    ClickTest();
    ASSERT_NE(Preview(), nullptr);
    EXPECT_TRUE(FramesOf(kRed.rgb));
    EXPECT_TRUE(cam.WaitForLine("mjpeg-stream /video.mjpg").has_value());
    EXPECT_EQ(Preview()->geometry(), QRect(0, 0, 300, 225));
    EXPECT_TRUE(Preview()->isVisible());
    // On Linux a backslash is an ordinary character in a file name, so a Windows path used as it
    // stands would leave an entry in the working directory. Both the whole string and the bare
    // drive are looked for.
    EXPECT_FALSE(std::filesystem::exists("c:\\Test1\\"));
    EXPECT_FALSE(std::filesystem::exists("c:"));
}

TEST_F(VideoLanTest, MjpegWithDigestLoginFromTheOptionBoxes) {
    auto& cam = Camera(1, kBlue, {"auth=digest", std::string("user=") + kBoxUser,
                                  std::string("pass=") + kBoxPassword});
    // Character 16 is "2" here: motion JPEG with the login from the option boxes.
    SelectCamera("02-37-58-00-00-21", 1);
    SetBoxes("554", kBoxUser, kBoxPassword);
    // The blanks are deliberate: the port must still be understood as 8080.
    form->txt_camera(3).SetText(" 8080 ");
    ClickTest();
    EXPECT_TRUE(FramesOf(kBlue.rgb));
    EXPECT_TRUE(cam.WaitForLine("mjpeg-stream").has_value());
}

TEST_F(VideoLanTest, Mpeg4ShowsRtspFramesFromMp2WithTheBoxesLogin) {
    auto& cam = Camera(1, kBlue, {std::string("user=") + kBoxUser,
                                  std::string("pass=") + kBoxPassword});
    // Character 16 is "9" here, which leads to RTSP on the port from the first option box, again
    // given with blanks around it.
    SelectCamera("02-37-58-00-00-91", 1);
    SetBoxes(" 554 ", kBoxUser, kBoxPassword);
    ClickTest();
    EXPECT_TRUE(FramesOf(kBlue.rgb));
    EXPECT_TRUE(cam.WaitForLine("rtsp-setup /mp2").has_value());
    // The recording settings name a Windows folder; nothing is made for them.
    EXPECT_FALSE(std::filesystem::exists("C:\\Test1\\"));
    EXPECT_FALSE(std::filesystem::exists("C:"));
}

struct WrongLoginCase {
    const char* name;
    const char* mac;
};

TEST_F(VideoLanTest, WrongPasswordShowsUnauthorized) {
    const WrongLoginCase cases[] = {{"motion JPEG", "02-37-58-00-00-21"},
                                    {"RTSP", "02-37-58-00-00-91"}};
    // One camera serves both cases, as it answers motion JPEG on 8080 and RTSP on 554 with the
    // same login.
    Camera(1, kRed, {"user=root", "pass=right"});
    for (const WrongLoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        SelectCamera(c.mac, 1);
        SetBoxes("554", "root", "wrong");
        ClickTest();
        EXPECT_TRUE(StatusIs("Unauthorized")) << Preview()->Status().toStdString();
        EXPECT_EQ(Preview()->FrameCount(), 0);
    }
}

TEST_F(VideoLanTest, InvalidAddressOrPortSendsNothing) {
    auto& cam = Camera(1, kRed, {"user=root", "pass=mulk"});
    // Each case spoils one value only. A null ip stands for the camera's real address, so that the
    // port alone is at fault; 65536 is the first number past the valid range.
    struct Case {
        const char* ip;
        const char* port;
        const char* status;
    } cases[] = {{"10.61.999.1", "8080", "Invalid IP address"},
                 {"host name", "8080", "Invalid IP address"},
                 {"", "8080", "Invalid IP address"},
                 {nullptr, "0", "Invalid port"},
                 {nullptr, "65536", "Invalid port"},
                 {nullptr, "80a", "Invalid port"},
                 {nullptr, "", "Invalid port"}};
    SelectCamera("02-37-58-00-00-21", 1);
    SetBoxes("554", "root", "mulk");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip ? c.ip : "device") + " / " + c.port);
        form->txt_camera(2).SetText(c.ip ? c.ip : lan_->DeviceIp(1));
        form->txt_camera(3).SetText(c.port);
        ClickTest();
        // Read straight after the click without running the event loop: the refusal has to be
        // decided within the click itself.
        EXPECT_EQ(Preview()->Status().toStdString(), c.status);
    }
    // The first requests the camera sees are those of the valid Test that follows: one without
    // the login, answered 401, then the stream.
    form->txt_camera(2).SetText(lan_->DeviceIp(1));
    form->txt_camera(3).SetText("8080");
    ClickTest();
    EXPECT_TRUE(FramesOf(kRed.rgb, 1));
    std::vector<std::string> lines;
    // Reads every line from the start of the camera, so a request sent by one of the invalid cases
    // would come first and break the exact comparison below. Ends at the stream line or after 5
    // seconds without a line.
    for (auto l = cam.ReadLine(5s); l; l = cam.ReadLine(5s)) {
        lines.push_back(*l);
        if (*l == "mjpeg-stream /video.mjpg") break;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"mjpeg-unauthorized /video.mjpg",
                                               "mjpeg-stream /video.mjpg"}));
}

TEST_F(VideoLanTest, RedirectIsNotFollowed) {
    auto& first = Camera(1, kRed,
                         {"user=root", "pass=mulk",
                          "redirect=http://" + lan_->DeviceIp(2) + ":8080/video.mjpg"});
    auto& second = Camera(2, kBlue, {"user=root", "pass=mulk", "rtsp-port=0"});
    SelectCamera("02-37-58-00-00-21", 1);
    SetBoxes("554", "root", "mulk");
    ClickTest();
    // The wording of the final status is left open; anything but empty or the connecting text
    // means the attempt has ended.
    EXPECT_TRUE(WaitPreview([](video::Preview& v) {
        return !v.Status().isEmpty() && v.Status() != "Connecting ...";
    })) << Preview()->Status().toStdString();
    EXPECT_EQ(Preview()->FrameCount(), 0);
    EXPECT_TRUE(first.WaitForLine("mjpeg-redirect").has_value());
    // Ends the viewer before the second camera's lines are collected, so no late request can be
    // missed.
    form.reset();
    // rfind with position 0 matches only at the start of the line, so npos means that the line
    // does not begin with "mjpeg-".
    for (const std::string& line : second.Stop()) EXPECT_EQ(line.rfind("mjpeg-", 0), std::string::npos) << line;
}

TEST_F(VideoLanTest, RtspRedirectIsNotFollowed) {
    auto& first = Camera(1, kRed,
                         {"user=root", "pass=mulk",
                          "rtsp-redirect=rtsp://" + lan_->DeviceIp(2) + ":554/mp2"});
    auto& second = Camera(2, kBlue, {"user=root", "pass=mulk"});
    SelectCamera("02-37-58-00-00-91", 1);
    SetBoxes("554", "root", "mulk");
    ClickTest();
    EXPECT_TRUE(StatusIs("Redirect refused")) << Preview()->Status().toStdString();
    EXPECT_EQ(Preview()->FrameCount(), 0);
    EXPECT_TRUE(first.WaitForLine("rtsp-redirect").has_value());
    form.reset();
    // The second camera would print one of these lines if the viewer had gone on to it after the
    // redirect.
    for (const std::string& line : second.Stop()) {
        EXPECT_EQ(line.rfind("rtsp-setup", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("rtsp-play", 0), std::string::npos) << line;
    }
}

TEST_F(VideoLanTest, TestTwiceLeavesOneSessionAndUnloadEndsIt) {
    auto& cam = Camera(1, kRed, {"user=root", "pass=mulk"});
    SelectCamera("02-37-58-00-00-91", 1);
    SetBoxes("554", "root", "mulk");
    ClickTest();
    EXPECT_TRUE(FramesOf(kRed.rgb));
    // Reads past the first session's lines, so that what follows belongs to the second click.
    ASSERT_TRUE(cam.WaitForLine("rtsp-play").has_value());
    ClickTest();
    EXPECT_TRUE(FramesOf(kRed.rgb));
    // The first session was torn down before the second was set up.
    auto teardown = cam.WaitForLine("rtsp-");
    ASSERT_TRUE(teardown.has_value());
    std::vector<std::string> lines;
    // Collects the lines up to the second session's play, for example "rtsp-teardown" and then
    // "rtsp-setup /mp2". Teardown must come first and once only, which rules out two sessions side
    // by side.
    for (auto l = teardown; l && *l != "rtsp-play"; l = cam.ReadLine(5s)) lines.push_back(*l);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "rtsp-teardown");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "rtsp-teardown"), 1);
    // Closing the window ends the stream.
    QWidget* window = form->Window();
    window->close();
    EXPECT_FALSE(form->Loaded());
    // The first session's teardown was already read above, so this one is the second session's.
    EXPECT_TRUE(cam.WaitForLine("rtsp-teardown").has_value());
}

TEST_F(VideoLanTest, NoFrameOfTheEarlierStreamAfterReconnecting) {
    // At 25 frames a second, frames of the first stream may well be under way at the moment of
    // switching.
    Camera(1, kRed, {"user=root", "pass=mulk", "fps=25"});
    Camera(2, kBlue, {"user=root", "pass=mulk", "fps=25"});
    SelectCamera("02-37-58-00-00-21", 1);
    SetBoxes("554", "root", "mulk");
    ClickTest();
    ASSERT_TRUE(FramesOf(kRed.rgb));
    // The window is already loaded, so this searches again and the row now points to device 2.
    SelectCamera("02-37-58-00-00-21", 2);
    ClickTest();
    // From the new Connect on, every frame shown is the second camera's.
    EXPECT_TRUE(FramesOf(kBlue.rgb, 10));
}

TEST_F(VideoLanTest, ClosingTheWindowDuringAStream) {
    auto& cam = Camera(1, kRed, {"user=root", "pass=mulk"});
    SelectCamera("02-37-58-00-00-21", 1);
    SetBoxes("554", "root", "mulk");
    ClickTest();
    ASSERT_TRUE(FramesOf(kRed.rgb));
    form->Window()->close();
    EXPECT_FALSE(form->Loaded());
    // The camera itself must notice the end of the connection; an unloaded window alone would not
    // show that the stream stopped.
    EXPECT_TRUE(cam.WaitForLine("mjpeg-closed").has_value());
    // Frames still queued for the closed window are dropped.
    QCoreApplication::processEvents();
}

// Reads everything written to a descriptor while the object lives.
class Capture {
  public:
    // Works on the descriptor, so it also catches libraries that write past the C and C++ streams.
    // Text buffered earlier is flushed first, to keep it out of the capture. The file is unlinked
    // at once and lives on only through its open descriptors.
    explicit Capture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        saved_ = dup(fd_);
        char path[] = "/tmp/vantrel-video-out-XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        dup2(file_, fd_);
    }
    // Ends the capture and may be called once only, as it closes both descriptors. The flush comes
    // before the descriptor is restored, so that text still buffered lands in the file.
    std::string Finish() {
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        // The redirected descriptor shared its file position with file_, which therefore stands at
        // the end of what was written.
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        close(file_);
        return text;
    }

  private:
    int fd_, saved_ = -1, file_ = -1;
};

// The test runs with GST_DEBUG=*:9: the viewer keeps GStreamer's debug output off all the same.
TEST_F(VideoLanTest, PasswordInNoOutput) {
    auto& cam = Camera(1, kRed, {"user=root", std::string("pass=") + kBoxPassword});
    BoxRecorder boxes;
    Capture out(1), err(2);
    SelectCamera("02-37-58-00-00-91", 1);
    SetBoxes("554", "root", kBoxPassword);
    ClickTest();
    // Results are kept and checked after Finish(), so that the messages of those checks reach the
    // real output instead of the capture.
    const bool frames = FramesOf(kRed.rgb);
    // A refused password must stay out of the output just like the accepted one.
    SetBoxes("554", "root", "wrong-one");
    ClickTest();
    const bool refused = StatusIs("Unauthorized");
    // Unloading happens inside the capture, so output written while the stream ends is searched
    // too.
    form.reset();
    const std::string text = out.Finish() + err.Finish();
    EXPECT_TRUE(frames);
    EXPECT_TRUE(refused);
    EXPECT_EQ(text.find(kBoxPassword), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find("wrong-one"), std::string::npos);
    for (const std::string& line : cam.Stop()) EXPECT_EQ(line.find(kBoxPassword), std::string::npos);
    for (const std::string& line : cam.Lines()) EXPECT_EQ(line.find(kBoxPassword), std::string::npos);
    for (const auto& b : boxes.boxes) EXPECT_EQ(b.text.find(kBoxPassword), std::string::npos);
}

}  // namespace
}  // namespace tooltest
