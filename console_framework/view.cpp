/*
 * Drives a view's life cycle: Show passes the parameters to SetParam, then DoShow starts the view
 * model before OnShow; Close hides first, then calls OnClose and drops the view model and the
 * parameters.
 */
#include "console_framework/view.h"

AppBaseView::~AppBaseView() {
    // The derived parts are gone by now, so only the base's own hooks run.
    AppBaseView::Close();
}

bool AppBaseView::Show(std::unique_ptr<framework::Variant> new_params) {
    params = std::move(new_params);
    SetParam(params.get());
    DoShow();
    return true;
}

void AppBaseView::DoShow() {
    if (shown) return;
    shown = true;
    if (!view_model_running) SetViewModelRunning(true);
    OnShow();
}

void AppBaseView::SetViewModelRunning(bool run) {
    // With no view model the flag stays false, so a later show tries to start one again.
    if (!view_model) return;
    if (run) {
        view_model->Start(this);
        view_model_running = true;
    } else {
        view_model->Stop();
        view_model_running = false;
    }
}

void AppBaseView::Hide() {
    if (!shown) return;
    shown = false;
    OnHide();
    if (view_model_running) SetViewModelRunning(false);
}

void AppBaseView::Close() {
    Hide();
    OnClose();
    ReleaseViewModel();
    params.reset();
}

void AppBaseView::ReleaseViewModel() {
    if (view_model) ClearViewModel();
}
