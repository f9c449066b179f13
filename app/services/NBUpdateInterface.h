// The update client: fetches the service's main configuration file, stores
// its newest-version fields and the Dolby switch in the application record
// and gives its delegate exactly one outcome per reply. Main thread.
#pragma once

#include <memory>
#include <optional>

#include "NBAppRecords.h"
#include "QZHttpManager.h"
#include "fnd_xml_parser.h"

class NBUpdateDelegate
{
  public:
    virtual ~NBUpdateDelegate() = default;
    // nil (the record holds the file's fields), or the error of the check.
    virtual void responseCheckUpdate(const fnd::Value &error) = 0;
    // nil once the record holds the file's Dolby switch, before the outcome.
    virtual void responseGetDisableDolby(const fnd::Value &) {}
};

class NBUpdateInterface : public QZHttpConnDelegate,
                          public std::enable_shared_from_this<NBUpdateInterface>
{
  public:
    static std::shared_ptr<NBUpdateInterface> defaultUpdateInterface();

    void setAppData(std::shared_ptr<NBAppData> appData) { appData_ = std::move(appData); }
    void setDelegate(std::weak_ptr<NBUpdateDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts the fetch (time-out 1 s); 0.
    virtual int requestUpdateInfo();

    void httpResponseDidReceive(const QZHttpResponse &response, const fnd::Data &data) override;
    void httpRequestDidFail(const QZHttpRequest &request, const fnd::Error &error) override;

  private:
    void reply(const fnd::Value &error);
    void apply(const fnd::XmlParser::Attributes &version);

    std::shared_ptr<NBAppData> appData_;
    std::weak_ptr<NBUpdateDelegate> delegate_;
    fnd::XmlParser theParser;
};
