// Headless Chromium driven through chromedriver's WebDriver HTTP API, for the
// tests and the benchmark of the web page. Debian's packages: chromium and
// chromium-driver. Run it inside a private network namespace
// (private_network.h): the browser calls out by itself.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace vorquel::testing {

class WebDriver {
  public:
    // Starts chromedriver on a free loopback port and one headless browser
    // session with a fresh profile; files it downloads go to downloadDir.
    // language: what the browser asks for in Accept-Language ("zh-CN").
    WebDriver(const std::string& downloadDir, const std::string& language);
    ~WebDriver();  // ends the session and the driver, removes the profile
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // The browser is ready; else Error() says why.
    bool Ready() const { return !session_.empty(); }
    const std::string& Error() const { return error_; }

    bool Navigate(const std::string& url);
    // Runs a script in the page (its arguments in "arguments"); its value.
    nlohmann::json Execute(const std::string& script,
                           nlohmann::json args = nlohmann::json::array());
    // Runs a script that calls its last argument with its value once done,
    // waiting at most limit.
    nlohmann::json ExecuteAsync(const std::string& script, std::chrono::milliseconds limit,
                                nlohmann::json args = nlohmann::json::array());
    // The element a CSS selector finds first ("" when none).
    std::string Find(const std::string& css);
    bool Click(const std::string& element);
    bool Type(const std::string& element, const std::string& text);
    bool Clear(const std::string& element);
    // The visible window as PNG bytes ("" on failure).
    std::string Screenshot();

  private:
    nlohmann::json Call(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nullptr);
    bool StartDriver();

    int driverPid_ = -1;
    std::string driverUrl_;
    std::string profileDir_;
    std::string session_;
    std::string error_;
};

}  // namespace vorquel::testing
