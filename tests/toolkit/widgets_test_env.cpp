// The drawing tests read their fonts from $VELTRIM_RESOURCES_DIR. When the test runner did not pass it on,
// the build's own resources directory is used.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ResourcesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* dir = std::getenv("VELTRIM_RESOURCES_DIR");
        if (dir == nullptr || dir[0] == '\0')
            setenv("VELTRIM_RESOURCES_DIR", VT_BUILD_RESOURCES_DIR, 1);
    }
};

const ::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(new ResourcesEnvironment);

} // namespace
