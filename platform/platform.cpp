// Anchor of the platform library; the services add their own sources.
namespace platform {
const char* LibraryName() {
    return "vantrel_platform";
}
}  // namespace platform
