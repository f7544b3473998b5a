#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "console_framework/variant.h"
#include "console_framework/view_model.h"

namespace framework {

// A view over its view model; main thread only.
template <class ViewModelType>
class View {
  public:
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View() = default;

    virtual void Hide() = 0;
    virtual void Close() = 0;
    virtual void OnHide() {}
    virtual void OnClose() {}
    // Called on every SetViewModel, with null when the view model was dropped.
    virtual void OnViewModelSet(ViewModelType*) {}

    void SetViewModel(std::shared_ptr<ViewModelType> new_view_model) {
        view_model = std::move(new_view_model);
        OnViewModelSet(view_model.get());
    }

  protected:
    std::shared_ptr<ViewModelType> view_model;
};

}  // namespace framework

// Show/hide/close life cycle. Contract with derived views: parameters reach SetParam before the
// view model starts, the view model starts before OnShow, and OnHide runs before it stops.
// Always owned through shared references.
class AppBaseView : public framework::View<framework::ViewModel>,
                    public std::enable_shared_from_this<AppBaseView> {
  public:
    ~AppBaseView() override;

    void Hide() override;
    void Close() override;
    virtual void OnShow() {}
    virtual void SetParam(framework::Variant* params) = 0;
    virtual void SetViewModelRunning(bool run);
    virtual void ReleaseViewModel();

    // Always true.
    bool Show(std::unique_ptr<framework::Variant> params);
    void DoShow();
    framework::ViewModel* GetViewModel() const { return view_model.get(); }
    void ClearViewModel() { view_model.reset(); }

  protected:
    std::shared_ptr<framework::Variant> params;
    bool view_model_running = false;  // this view started its view model and has not stopped it
    bool shown = false;
};

// Binds a derived view to each view model it is given.
class AppView : public AppBaseView {
  public:
    void OnViewModelSet(framework::ViewModel* new_view_model) override {
        BindViewModel(new_view_model);
    }
    virtual void BindViewModel(framework::ViewModel*) {}
    virtual void OnEvent(std::int32_t, void*) {}
};
