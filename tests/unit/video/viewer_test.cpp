// The viewer object reached by member name: types, the write-only password, and the checks that
// make Connect refuse before anything is sent.
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/com/com.h"
#include "platform/video/preview.h"
#include "platform/video/viewer.h"

namespace {

// Gives each test a new viewer inside its own host window. Put, Get and Call look the member up by
// name first and return the lookup's error if that fails, so a test sees either that code or the
// one from the call itself.
class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(video::CreateVideoViewer(&host_, &viewer_), S_OK);
        // The preview is found by object name among the host's children; the fixture only borrows
        // the pointer.
        preview_ = host_.findChild<video::Preview*>("VideoViewerPreview");
        ASSERT_NE(preview_, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, when viewer_ may still be null. It
        // runs before host_ is destroyed, so the viewer is released while its window still exists.
        if (viewer_) viewer_->Release();
    }

    HRESULT Put(const char* name, VARIANT v) {
        DISPID id;
        HRESULT hr = com::GetMemberId(viewer_, name, &id);
        if (FAILED(hr)) {
            // InvokeMember is not reached on this path, so the value must be cleared here or a
            // string in it would leak.
            VariantClear(&v);
            return hr;
        }
        return com::InvokeMember(viewer_, id, DISPATCH_PROPERTYPUT, {v}, nullptr);
    }
    HRESULT Get(const char* name, VARIANT* out) {
        DISPID id;
        HRESULT hr = com::GetMemberId(viewer_, name, &id);
        if (FAILED(hr)) return hr;
        return com::InvokeMember(viewer_, id, DISPATCH_PROPERTYGET, {}, out);
    }
    HRESULT Call(const char* name, std::vector<VARIANT> args, VARIANT* out) {
        DISPID id;
        HRESULT hr = com::GetMemberId(viewer_, name, &id);
        if (FAILED(hr)) return hr;
        return com::InvokeMember(viewer_, id, DISPATCH_METHOD, std::move(args), out);
    }
    static VARIANT I2(SHORT v) { return com::VariantI2(v); }
    // A refused connection is still a successful call: S_OK with VARIANT_FALSE in the result. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    bool Connect() {
        com::Variant r;
        EXPECT_EQ(Call("Connect", {}, r.get()), S_OK);
        EXPECT_EQ(r->vt, VT_BOOL);
        return r->boolVal != VARIANT_FALSE;
    }

    QWidget host_;
    IDispatch* viewer_ = nullptr;
    video::Preview* preview_ = nullptr;
};

TEST_F(ViewerTest, PropertiesByNameWithTheirTypes) {
    EXPECT_EQ(Put("ip", com::VariantBstr("10.0.0.1")), S_OK);  // names ignore letter case
    com::Variant ip;
    ASSERT_EQ(Get("IP", ip.get()), S_OK);
    EXPECT_EQ(ip->vt, VT_BSTR);
    EXPECT_EQ(BstrToAnsi(ip->bstrVal), "10.0.0.1");

    EXPECT_EQ(Put("VfwTotalMB", I2(13312)), S_OK);
    com::Variant mb;
    ASSERT_EQ(Get("VfwTotalMB", mb.get()), S_OK);
    EXPECT_EQ(mb->vt, VT_I2);
    EXPECT_EQ(mb->iVal, 13312);

    EXPECT_EQ(Put("NetProtocol", com::VariantBstr("two")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Put("NoSuchMember", I2(1)), DISP_E_UNKNOWNNAME);
    com::Variant r;
    EXPECT_EQ(Call("MovePreviewWnd", {I2(1)}, r.get()), DISP_E_BADPARAMCOUNT);
}

// The name itself resolves, as an unknown one would give DISP_E_UNKNOWNNAME; it is the read that
// fails, and the result stays empty.
TEST_F(ViewerTest, PasswordCanBeSetButNotRead) {
    EXPECT_EQ(Put("Pass", com::VariantBstr("secret")), S_OK);
    com::Variant pass;
    EXPECT_EQ(Get("Pass", pass.get()), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(pass->vt, VT_EMPTY);
}

// Each row has one bad value among good ones. All three properties are set again for every row
// because the rows share one viewer.
TEST_F(ViewerTest, ConnectRefusesBadPropertiesBeforeSending) {
    struct Case {
        const char* ip;
        const char* port;
        SHORT protocol;
        const char* status;
    } cases[] = {
        {"", "80", 1, "Invalid IP address"},
        {"10.0.0.300", "80", 1, "Invalid IP address"},
        {"10.0.0.1/x", "80", 2, "Invalid IP address"},
        {"user:pw@10.0.0.1", "80", 1, "Invalid IP address"},
        {"10.0.0.1", "0", 1, "Invalid port"},
        {"10.0.0.1", "99999", 2, "Invalid port"},
        {"10.0.0.1", "80", 0, "Unknown protocol"},
        {"10.0.0.1", "80", 3, "Unknown protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.port + " " + std::to_string(c.protocol));
        ASSERT_EQ(Put("IP", com::VariantBstr(c.ip)), S_OK);
        ASSERT_EQ(Put("Port", com::VariantBstr(c.port)), S_OK);
        ASSERT_EQ(Put("NetProtocol", I2(c.protocol)), S_OK);
        EXPECT_FALSE(Connect());
        // The status text shows which check refused; a false result alone could also come from a
        // failed connection.
        EXPECT_EQ(preview_->Status().toStdString(), c.status);
    }
}

TEST_F(ViewerTest, PreviewPlacedAndShownOrHidden) {
    com::Variant r;
    host_.resize(640, 480);
    // A child widget counts as visible only while its parent is shown, so the host must be shown
    // before the isVisible checks mean anything.
    host_.show();
    EXPECT_FALSE(preview_->isVisible());
    ASSERT_EQ(Call("MovePreviewWnd", {I2(10), I2(20), I2(300), I2(225)}, r.get()), S_OK);
    EXPECT_EQ(preview_->geometry(), QRect(10, 20, 300, 225));
    EXPECT_TRUE(preview_->isVisible());
    ASSERT_EQ(Put("Visible", com::VariantBool(false)), S_OK);
    EXPECT_FALSE(preview_->isVisible());
    ASSERT_EQ(Put("Visible", com::VariantBool(true)), S_OK);
    EXPECT_TRUE(preview_->isVisible());
    com::Variant held;
    EXPECT_EQ(Call("GenericValueSet", {I2(82), I2(1)}, held.get()), S_OK);
    // Disconnect must succeed even though nothing was connected.
    EXPECT_EQ(Call("Disconnect", {}, r.get()), S_OK);
    EXPECT_EQ(preview_->FrameCount(), 0);
}

TEST(ViewerCreate, NeedsAHostWindow) {
    IDispatch* viewer = nullptr;
    EXPECT_EQ(video::CreateVideoViewer(nullptr, &viewer), E_INVALIDARG);
    EXPECT_EQ(viewer, nullptr);
}

}  // namespace
