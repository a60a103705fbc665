#pragma once

// What the window shows of a close when no page can: the backup code at stake with its copy button (on the page
// given up, and in the question) and the quit question the window asks itself, a dialog modal to the window.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "zembra/shell/app_state.hpp"
#include "zembra/shell/shutdown.hpp"

namespace zembra::gtk {

// The warning, the code (selectable) and "Copy code", hidden while no code is at stake. A copy puts the code on the
// clipboard and tells the shell, so that it counts as copied for every page, then calls copied. The state must
// outlive the box; the box keeps its widget alive until it is destroyed itself.
class CodeBox {
public:
    CodeBox(shell::AppState& state, std::function<void()> copied);
    CodeBox(const CodeBox&) = delete;
    CodeBox& operator=(const CodeBox&) = delete;
    ~CodeBox();

    GtkWidget* widget() const { return box_; }
    void show(const shell::CloseStakes& stakes);

private:
    static void on_copy(GtkButton*, gpointer self);

    shell::AppState& state_;
    std::function<void()> copied_;
    std::string job_id_;
    GtkWidget* box_;
    GtkWidget* warning_;
    GtkWidget* code_;
};

// The page's quit question, asked by the window: the question, the code box, "Keep working" and the quit button
// ("Stop and quit" while a job runs, else "Quit").
// answered(quit) is called once the user has chosen (Escape and the dialog's own close count as "Keep working"); it
// may destroy the question. Destroying the question closes its dialog.
class QuitQuestion {
public:
    QuitQuestion(GtkWindow* parent, shell::AppState& state, const shell::CloseStakes& stakes,
                 std::function<void(bool quit)> answered);
    QuitQuestion(const QuitQuestion&) = delete;
    QuitQuestion& operator=(const QuitQuestion&) = delete;
    ~QuitQuestion();

    void present();
    void show(const shell::CloseStakes& stakes);

private:
    static void on_response(GtkDialog*, int response, gpointer self);

    std::function<void(bool)> answered_;
    GtkWidget* dialog_;
    GtkWidget* quit_ = nullptr;
    CodeBox code_;
};

}  // namespace zembra::gtk
