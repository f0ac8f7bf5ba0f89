#pragma once
// One QCoreApplication for the whole test process, made before the first test runs (state,
// timers and queued calls need one).

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace quillstead::testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "quillstead-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

} // namespace quillstead::testing
