/*
 * Builds the quit question the window asks itself, with a CodeBox packed into its message area.
 * Both draw their texts from shell::quit_question_text of the close stakes, and show may be called
 * again to refresh them in place. A copy in the box notes the copy with the shell, then re-reads
 * the stakes so the texts follow.
 */
#include "quit_question.hpp"

#include <string_view>

#include "zembra/shell/current_backup.hpp"
#ifdef ZEMBRA_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace zembra::gtk {

namespace {

// An owned copy, so that c_str() gives the NUL-terminated text GTK needs, which a string_view does
// not promise.
std::string text_of(std::string_view text) { return std::string(text); }

// Bold monospace for the code label; the label keeps its own reference to the list, so this one is
// dropped.
void set_monospace(GtkWidget* label) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_family_new("monospace"));
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

}  // namespace

CodeBox::CodeBox(shell::AppState& state, std::function<void()> copied)
    : state_(state),
      copied_(std::move(copied)),
      box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 6)),
      warning_(gtk_label_new(nullptr)),
      code_(gtk_label_new(nullptr)) {
    // Sunk so the box owns its widget: packing it into the dialog adds a second reference, and the
    // destructor drops this one.
    g_object_ref_sink(box_);
    gtk_label_set_line_wrap(GTK_LABEL(warning_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(warning_), 60);
    gtk_label_set_selectable(GTK_LABEL(code_), TRUE);
    set_monospace(code_);
    GtkWidget* copy = gtk_button_new_with_label("Copy code");
    g_signal_connect(copy, "clicked", G_CALLBACK(on_copy), this);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), code_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), copy, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), warning_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
    gtk_widget_show_all(box_);
    gtk_widget_set_no_show_all(box_, TRUE);  // shown only while a code is at stake, whatever shows its container
}

CodeBox::~CodeBox() {
    gtk_widget_destroy(box_);
    g_object_unref(box_);
}

void CodeBox::show(const shell::CloseStakes& stakes) {
    // Kept for on_copy, which reports the copy against the job of the stakes last shown.
    job_id_ = stakes.job_id;
    const std::string& code = stakes.code.text();
    gtk_label_set_text(GTK_LABEL(warning_), text_of(shell::quit_question_text(stakes).code_text).c_str());
    gtk_label_set_text(GTK_LABEL(code_), code.c_str());
    gtk_widget_set_visible(box_, !code.empty());
}

void CodeBox::on_copy(GtkButton*, gpointer self) {
    auto* box = static_cast<CodeBox*>(self);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gtk_label_get_text(GTK_LABEL(box->code_)), -1);
    // The shell hears of the copy before copied_ runs, so stakes read there already count it as
    // copied.
    shell::note_code_copied(box->state_, box->job_id_);
    if (box->copied_) box->copied_();
}

// code_ is declared last, so it is built after dialog_; its copied callback reads close_stakes
// from state, which must outlive the question.
QuitQuestion::QuitQuestion(GtkWindow* parent, shell::AppState& state, const shell::CloseStakes& stakes,
                           std::function<void(bool quit)> answered)
    : answered_(std::move(answered)),
      dialog_(gtk_message_dialog_new(parent,
                                     static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                     GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "")),
      code_(state, [this, &state] { show(shell::close_stakes(state)); }) {
    // Held, so that a dialog gone with its window can still be closed here.
    g_object_ref(dialog_);
    gtk_window_set_title(GTK_WINDOW(dialog_), "zembra");
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_));
    gtk_box_pack_start(GTK_BOX(area), code_.widget(), FALSE, FALSE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog_), "Keep working", GTK_RESPONSE_CANCEL);
    quit_ = gtk_dialog_add_button(GTK_DIALOG(dialog_), "Quit", GTK_RESPONSE_ACCEPT);
    // Enter picks "Keep working".
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
    // The texts are filled in before the dialog first appears.
    show(stakes);
    gtk_widget_show(dialog_);
#ifdef ZEMBRA_TEST_HOOKS
    on_test_question(GTK_DIALOG(dialog_));
#endif
}

QuitQuestion::~QuitQuestion() {
    // Members go after this body: code_ then destroys its box, still alive through its own
    // reference.
    gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
}

void QuitQuestion::present() { gtk_window_present(GTK_WINDOW(dialog_)); }

void QuitQuestion::show(const shell::CloseStakes& stakes) {
    const shell::QuitQuestionText text = shell::quit_question_text(stakes);
    // The text_of temporaries live until the end of this statement; a null secondary text leaves
    // no empty line under the title.
    g_object_set(dialog_, "text", text_of(text.title).c_str(), "secondary-text",
                 text.job_text.empty() ? nullptr : text_of(text.job_text).c_str(), nullptr);
    gtk_button_set_label(GTK_BUTTON(quit_), text_of(text.quit_button).c_str());
    code_.show(stakes);
}

void QuitQuestion::on_response(GtkDialog*, int response, gpointer self) {
    // Copied first: answering may destroy the question.
    const std::function<void(bool)> answered = static_cast<QuitQuestion*>(self)->answered_;
    // Keep working, Escape and the dialog's own close all answer false.
    answered(response == GTK_RESPONSE_ACCEPT);
}

}  // namespace zembra::gtk
