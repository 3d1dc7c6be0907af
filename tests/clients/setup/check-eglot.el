;;; check-eglot.el --- after the README's init.el  -*- lexical-binding: t -*-
;; Visiting a file of ~/medley (no version control there) must start Eglot with ~/medley
;; as the project and answer xref-find-definitions. Prints "OK" and exits 0, or prints
;; "FAIL: ..." and exits 1.

(defun check-fail (fmt &rest args)
  (princ (concat "FAIL: " (apply #'format fmt args) "\n"))
  (kill-emacs 1))

(setq eglot-sync-connect 30
      eglot-connect-timeout 30)
(let ((root (expand-file-name "~/medley/")))
  (condition-case err
      (progn
        (find-file (expand-file-name "sub/USES" root))
        (unless (eq major-mode 'interlisp-mode)
          (check-fail "the file is in %S" major-mode))
        ;; eglot-ensure connects after the next command
        (let ((deadline (+ (float-time) 30)))
          (while (and (not (eglot-current-server)) (< (float-time) deadline))
            (run-hooks 'post-command-hook)
            (accept-process-output nil 0.1)))
        (unless (eglot-current-server)
          (check-fail "Eglot did not connect"))
        (unless (equal (project-root (project-current)) root)
          (check-fail "the project is %S" (project-current)))
        (goto-char (point-min))
        (forward-line 5)
        (move-to-column 6)
        (let ((xref-prompt-for-identifier nil))
          (call-interactively #'xref-find-definitions))
        (let ((file (file-name-nondirectory (or (buffer-file-name) "")))
              (line (line-number-at-pos))
              (col (current-column)))
          (unless (and (equal file "MAIN") (= line 4) (= col 1))
            (check-fail "xref-find-definitions went to %s line %d column %d" file line col)))
        (eglot-shutdown (eglot-current-server)))
    (error (check-fail "%S" err))))
(princ "OK\n")
(kill-emacs 0)
