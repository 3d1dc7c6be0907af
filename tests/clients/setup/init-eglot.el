(define-derived-mode interlisp-mode lisp-data-mode "Interlisp")
(add-to-list 'auto-mode-alist '("/medley/" . interlisp-mode))
;; ~/medley is the project, whether or not it is under version control
(defun parenscope-medley-project (dir)
  (let ((root (expand-file-name "~/medley/")))
    (when (string-prefix-p root (file-name-as-directory (expand-file-name dir)))
      (cons 'transient root))))
(with-eval-after-load 'project
  (add-hook 'project-find-functions #'parenscope-medley-project))
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(interlisp-mode "parenscope-lsp")))
(add-hook 'interlisp-mode-hook #'eglot-ensure)
