;;; eglot-client.el --- Emacs with Eglot as a client of parenscope-lsp  -*- lexical-binding: t -*-
;; Connects to the server on the fixture project, puts point on a call of GREET and runs
;; xref-find-definitions, which must land on GREET's definition: line 4, column 1 of MAIN;
;; then asks for hover and signature help at that call.
;; Prints "OK" and exits 0, or prints "FAIL: ..." and exits 1.

(defun client-fail (fmt &rest args)
  (princ (concat "FAIL: " (apply #'format fmt args) "\n"))
  (kill-emacs 1))

;; Debian's elpa packages, without the user's init
(dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/*"))
  (add-to-list 'load-path dir))
(condition-case err
    (require 'eglot)
  (error (client-fail "eglot cannot be loaded: %S" err)))

(defvar client-server (getenv "PARENSCOPE_LSP"))
(defvar client-root (file-name-as-directory (getenv "LSP_FIXTURE")))
(defvar client-connection nil)

(define-derived-mode interlisp-mode prog-mode "Interlisp")
(setq eglot-sync-connect 30
      eglot-connect-timeout 30
      eglot-autoshutdown t
      eglot-events-buffer-size 200000)
;; the fixture directory is the project, whatever version control says
(add-hook 'project-find-functions (lambda (_dir) (cons 'transient client-root)))

(condition-case err
    (progn
      (find-file (expand-file-name "sub/USES" client-root))
      (interlisp-mode)
      (eglot '(interlisp-mode) (cons 'transient client-root) 'eglot-lsp-server
             (list client-server) "interlisp")
      (setq client-connection (eglot-current-server))
      (unless client-connection
        (client-fail "no connection to the server"))
      ;; GREET in (GREET (QUOTE WORLD)) on line 6
      (goto-char (point-min))
      (forward-line 5)
      (move-to-column 6)
      (let* ((params (eglot--TextDocumentPositionParams))
             (hover (jsonrpc-request client-connection :textDocument/hover params))
             (text (plist-get (plist-get hover :contents) :value)))
        (unless (and (stringp text) (string-match-p (regexp-quote "(GREET WHO)") text)
                     (string-match-p (regexp-quote "Says hello to WHO, and counts.") text))
          (client-fail "hover: %S" hover)))
      ;; before the call's argument: (GREET |(QUOTE WORLD))
      (move-to-column 11)
      (let* ((help (jsonrpc-request client-connection :textDocument/signatureHelp
                                    (eglot--TextDocumentPositionParams)))
             (sig (aref (plist-get help :signatures) 0)))
        (unless (and (equal (plist-get sig :label) "(GREET WHO)")
                     (equal (plist-get help :activeParameter) 0))
          (client-fail "signature help: %S" help)))
      (move-to-column 6)
      (let ((xref-prompt-for-identifier nil))
        (call-interactively #'xref-find-definitions))
      (let ((file (file-name-nondirectory (or (buffer-file-name) "")))
            (line (line-number-at-pos))
            (col (current-column)))
        (unless (and (equal file "MAIN") (= line 4) (= col 1))
          (client-fail "xref-find-definitions went to %s line %d column %d" file line col)))
      (eglot-shutdown client-connection))
  (error
   (with-current-buffer (get-buffer-create "*client-events*")
     (let ((events (seq-find (lambda (b) (string-match-p "EGLOT.*events" (buffer-name b))) (buffer-list))))
       (when events
         (princ (with-current-buffer events
                  (buffer-substring (max (point-min) (- (point-max) 4000)) (point-max)))))))
   (client-fail "%S" err)))
(princ "OK\n")
(kill-emacs 0)
